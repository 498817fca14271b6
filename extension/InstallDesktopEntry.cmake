# Run by `cmake --install` for the share component. Installs the desktop entry with the installed program's
# absolute path in Exec (a bare name would depend on the desktop's PATH, and desktops that cannot find the
# program leave the entry out of "Open With"), and keeps installing from making VistelloShare the default
# application for the audio types it offers to open.
#
# Why it would be: with no default named for a type, the desktop (GLib, xdg-mime) takes the first program
# that lists the type, searching the data folders in the order of XDG_DATA_HOME and XDG_DATA_DIRS. An
# install into ~/.local or /usr/local lands before /usr/share, where the players are, so the entry would
# win over them. An entry cannot ask to be offered but never chosen; what the desktop does read is the
# "Default Applications" of a mimeapps.list in the same folder. So, for every type the entry lists that has
# no default named anywhere, the install names there the program that the desktop would have chosen
# without VistelloShare (the first other program listing the type, in the data folders' order). Types that
# no other program opens are left alone, as is every line already in that file. A staged install
# (DESTDIR) lands on a system this one does not describe: there, nothing is named, and the install says so.
#
# Expects VISTELLO_DATADIR, VISTELLO_BINDIR and VISTELLO_DESKTOP_SOURCE to be set.

# Functions keep the policies in force where they are defined: those of this CMake, not the install
# script's defaults.
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)

# The environment variable NAME when it is set and not empty, else FALLBACK (as the desktop's folders are read).
function(environment_or name fallback out)
  set(value "$ENV{${name}}")
  if(value STREQUAL "")
    set(value "${fallback}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# The value of `key` in the lines of `text` (the first such line; empty when none), as a list.
function(line_value text key out)
  set(value "")
  string(FIND "\n${text}" "\n${key}=" at)
  if(at GREATER_EQUAL 0)
    string(LENGTH "${key}=" skip)
    math(EXPR at "${at} + ${skip}")
    string(SUBSTRING "${text}" ${at} -1 rest)
    string(FIND "${rest}" "\n" end)
    string(SUBSTRING "${rest}" 0 ${end} value)
    string(STRIP "${value}" value)
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# The lines of the group `group` of a key file's `text`.
function(group_text text group out)
  set(lines "")
  string(FIND "${text}" "[${group}]" at)
  if(at GREATER_EQUAL 0)
    string(SUBSTRING "${text}" ${at} -1 rest)
    string(FIND "${rest}" "\n" start)
    if(start GREATER_EQUAL 0)
      string(SUBSTRING "${rest}" ${start} -1 rest)
      string(FIND "${rest}" "\n[" next)
      string(SUBSTRING "${rest}" 0 ${next} lines)
    endif()
  endif()
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# The contents of `path`, or nothing when it cannot be read: the folders searched are the desktop's, not
# ours, and a file there that this user may not read must not stop the install.
function(read_if_readable path out)
  set(text "")
  if(EXISTS "${path}" AND NOT IS_DIRECTORY "${path}")
    execute_process(COMMAND "${CMAKE_COMMAND}" -E cat "${path}" OUTPUT_VARIABLE text RESULT_VARIABLE failed
                    ERROR_QUIET)
    if(failed)
      set(text "")
    endif()
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(install_desktop_entry)
  set(entry_name vistello-share.desktop)
  set(data "${CMAKE_INSTALL_PREFIX}/${VISTELLO_DATADIR}")
  if(IS_ABSOLUTE "${VISTELLO_DATADIR}")
    set(data "${VISTELLO_DATADIR}")
  endif()
  set(bin "${CMAKE_INSTALL_PREFIX}/${VISTELLO_BINDIR}")
  if(IS_ABSOLUTE "${VISTELLO_BINDIR}")
    set(bin "${VISTELLO_BINDIR}")
  endif()
  set(applications "$ENV{DESTDIR}${data}/applications")

  # --- The entry, with the program's absolute path ---------------------------------------------------------

  set(program "${bin}/vistello-share")
  if(program MATCHES "[\n\r\t]")
    message(FATAL_ERROR "cannot write ${entry_name}: the program's path holds a line break or tab: ${program}")
  endif()
  # Exec's rules: '%' doubled; a path with anything but plain characters quoted, with '"', '`', '$' and '\'
  # escaped by a backslash inside the quotes; then every backslash doubled, as in any string value.
  string(REPLACE "%" "%%" exec "${program}")
  if(NOT exec MATCHES "^[A-Za-z0-9/._+,=@%-]+$")
    string(REPLACE "\\" "\\\\" exec "${exec}")
    string(REPLACE "\"" "\\\"" exec "${exec}")
    string(REPLACE "`" "\\`" exec "${exec}")
    string(REPLACE "$" "\\$" exec "${exec}")
    set(exec "\"${exec}\"")
    string(REPLACE "\\" "\\\\" exec "${exec}")
  endif()

  file(READ "${VISTELLO_DESKTOP_SOURCE}" entry)
  string(FIND "\n${entry}" "\nExec=" at)
  if(at LESS 0)
    message(FATAL_ERROR "${VISTELLO_DESKTOP_SOURCE} has no Exec line")
  endif()
  string(SUBSTRING "${entry}" 0 ${at} before)
  string(SUBSTRING "${entry}" ${at} -1 rest)
  string(FIND "${rest}" "\n" end)
  string(SUBSTRING "${rest}" ${end} -1 after)
  set(entry "${before}Exec=${exec} %F${after}")
  file(MAKE_DIRECTORY "${applications}")
  file(WRITE "${applications}/${entry_name}" "${entry}")
  message(STATUS "Installing: ${applications}/${entry_name} (Exec=${exec} %F)")

  # --- The defaults it must not take over ------------------------------------------------------------------

  if(NOT "$ENV{DESTDIR}" STREQUAL "")
    message(STATUS "Default applications left as they are: a staged install (DESTDIR=$ENV{DESTDIR})")
    return()
  endif()

  line_value("${entry}" MimeType types)
  list(REMOVE_ITEM types "")

  environment_or(XDG_DATA_HOME "$ENV{HOME}/.local/share" data_home)
  environment_or(XDG_DATA_DIRS "/usr/local/share:/usr/share" data_dirs)
  environment_or(XDG_CONFIG_HOME "$ENV{HOME}/.config" config_home)
  environment_or(XDG_CONFIG_DIRS "/etc/xdg" config_dirs)
  string(REPLACE ":" ";" data_dirs "${data_home}:${data_dirs}")
  string(REPLACE ":" ";" config_dirs "${config_home}:${config_dirs}")
  file(REAL_PATH "${data}" ours)

  # The mimeapps.list files a desktop reads, most important first: the desktop-specific ones before each
  # folder's own.
  set(names "")
  string(REPLACE ":" ";" current "$ENV{XDG_CURRENT_DESKTOP}")
  foreach(desktop IN LISTS current)
    if(NOT desktop STREQUAL "")
      string(TOLOWER "${desktop}-mimeapps.list" name)
      list(APPEND names "${name}")
    endif()
  endforeach()
  list(APPEND names "mimeapps.list")
  set(lists "")
  foreach(dir IN LISTS config_dirs)
    foreach(name IN LISTS names)
      list(APPEND lists "${dir}/${name}")
    endforeach()
  endforeach()
  set(others "")
  foreach(dir IN LISTS data_dirs)
    if(dir STREQUAL "" OR NOT IS_DIRECTORY "${dir}")
      continue()
    endif()
    foreach(name IN LISTS names)
      list(APPEND lists "${dir}/applications/${name}")
    endforeach()
    file(REAL_PATH "${dir}" real)
    if(NOT real STREQUAL ours)
      list(APPEND others "${dir}")
    endif()
  endforeach()

  # Types with a default named anywhere (this folder's own list too: an install run again) need nothing
  # from us.
  foreach(name IN LISTS names)
    list(APPEND lists "${applications}/${name}")
  endforeach()
  set(open "${types}")
  foreach(list_file IN LISTS lists)
    read_if_readable("${list_file}" text)
    group_text("${text}" "Default Applications" defaults)
    foreach(type IN LISTS types)
      line_value("${defaults}" "${type}" named)
      if(NOT named STREQUAL "")
        list(REMOVE_ITEM open "${type}")
      endif()
    endforeach()
  endforeach()

  # For the rest, the first other program listing the type, folder by folder: from the folder's desktop
  # database (built from its entries), or from the entries themselves where it has none.
  set(kept "")
  foreach(dir IN LISTS others)
    if(open STREQUAL "")
      break()
    endif()
    set(applications_dir "${dir}/applications")
    if(EXISTS "${applications_dir}/mimeinfo.cache")
      read_if_readable("${applications_dir}/mimeinfo.cache" cache)
      group_text("${cache}" "MIME Cache" cache)
      foreach(type IN LISTS open)
        line_value("${cache}" "${type}" ids)
        foreach(id IN LISTS ids)
          if(NOT id STREQUAL "" AND NOT id STREQUAL entry_name AND EXISTS "${applications_dir}/${id}")
            list(APPEND kept "${type}=${id}")
            list(REMOVE_ITEM open "${type}")
            break()
          endif()
        endforeach()
      endforeach()
      continue()
    endif()
    file(GLOB entries LIST_DIRECTORIES false "${applications_dir}/*.desktop")
    list(SORT entries)
    foreach(path IN LISTS entries)
      get_filename_component(id "${path}" NAME)
      if(open STREQUAL "" OR id STREQUAL entry_name)
        continue()
      endif()
      read_if_readable("${path}" text)
      group_text("${text}" "Desktop Entry" main)
      line_value("${main}" Hidden hidden)
      if(hidden STREQUAL "true")
        continue()
      endif()
      line_value("${main}" MimeType listed)
      foreach(type IN LISTS open)
        if("${type}" IN_LIST listed)
          list(APPEND kept "${type}=${id}")
          list(REMOVE_ITEM open "${type}")
        endif()
      endforeach()
    endforeach()
  endforeach()

  if(kept STREQUAL "")
    message(STATUS "Default applications left as they are: no other program opens what ${entry_name} opens "
                   "without a default already named")
    return()
  endif()

  # Added to the folder's mimeapps.list, keeping everything already there (a default named there counts as
  # named above, so no type is named twice).
  set(list_file "${applications}/mimeapps.list")
  set(text "")
  if(EXISTS "${list_file}")
    file(READ "${list_file}" text) # in the folder being installed to: an unreadable one is an error
  endif()
  set(added "")
  foreach(pair IN LISTS kept)
    string(APPEND added "${pair};\n")
  endforeach()
  string(FIND "${text}" "[Default Applications]\n" at)
  if(at GREATER_EQUAL 0)
    string(LENGTH "[Default Applications]\n" skip)
    math(EXPR at "${at} + ${skip}")
    string(SUBSTRING "${text}" 0 ${at} before)
    string(SUBSTRING "${text}" ${at} -1 after)
    set(text "${before}${added}${after}")
  else()
    if(NOT text STREQUAL "" AND NOT text MATCHES "\n$")
      string(APPEND text "\n")
    endif()
    string(APPEND text "[Default Applications]\n${added}")
  endif()
  file(WRITE "${list_file}" "${text}")
  string(REPLACE ";" ", " summary "${kept}")
  message(STATUS "Kept the default applications in ${list_file}: ${summary}")
endfunction()

cmake_policy(POP)
install_desktop_entry()
