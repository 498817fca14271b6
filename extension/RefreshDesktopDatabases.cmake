# Run by `cmake --install` after the desktop entry and icons are in place. File managers read which
# programs open a type from the desktop database, not from the entries themselves, and menus and docks
# read icons through the theme's cache: refresh each where its tool exists, and say so where it does not.
set(data "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${VISTELLO_DATADIR}")

function(refresh tool folder package)
  find_program(tool_path ${tool} NO_CACHE)
  if(NOT tool_path)
    message(STATUS "Not refreshed: ${data}/${folder} (${tool} not found; install ${package}, then run ${tool} ${data}/${folder})")
    return()
  endif()
  execute_process(COMMAND ${tool_path} ${ARGN} "${data}/${folder}" RESULT_VARIABLE failed)
  if(failed)
    message(STATUS "Not refreshed: ${data}/${folder} (${tool} failed: ${failed})")
  else()
    message(STATUS "Refreshed: ${data}/${folder} (${tool})")
  endif()
endfunction()

refresh(update-desktop-database applications desktop-file-utils -q)
# The MIME database is built from the type definitions installed beside it; a prefix without any has none.
if(IS_DIRECTORY "${data}/mime/packages")
  refresh(update-mime-database mime shared-mime-info)
else()
  message(STATUS "Not refreshed: ${data}/mime (no MIME type definitions installed there)")
endif()
refresh(gtk-update-icon-cache icons/hicolor libgtk-3-bin -q -t -f)
