// In the image library proper, not in the media module: ThreadSanitizer reads this hook once, from
// the program and the libraries it starts with, before any module is loaded.
// ThreadSanitizer cannot see glib's futex-based locks, with which libvips hands work between its
// worker threads and the caller, so it reports those hand-overs, and the codec state they carry, as
// races. This hook (read only by ThreadSanitizer, inert elsewhere) silences reports raised inside
// libvips, glib and the codecs libvips drives; races in our own code are still reported.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libvips.so.42\n"
           "race:libvips.so.42\n"
           "called_from_lib:libglib-2.0.so.0\n"
           "race:libglib-2.0.so.0\n"
           "called_from_lib:libgobject-2.0.so.0\n"
           "race:libgobject-2.0.so.0\n"
           "called_from_lib:libgio-2.0.so.0\n"
           "race:libgio-2.0.so.0\n"
           "called_from_lib:liborc-0.4.so.0\n"
           "race:liborc-0.4.so.0\n"
           "called_from_lib:libjpeg.so.62\n"
           "race:libjpeg.so.62\n"
           "called_from_lib:libpng16.so.16\n"
           "race:libpng16.so.16\n"
           "called_from_lib:libspng.so.0\n"
           "race:libspng.so.0\n"
           "called_from_lib:libtiff.so.6\n"
           "race:libtiff.so.6\n"
           "called_from_lib:libwebp.so.7\n"
           "race:libwebp.so.7\n"
           "called_from_lib:libwebpdemux.so.2\n"
           "race:libwebpdemux.so.2\n"
           "called_from_lib:libwebpmux.so.3\n"
           "race:libwebpmux.so.3\n"
           "called_from_lib:libsharpyuv.so.0\n"
           "race:libsharpyuv.so.0\n"
           "called_from_lib:libheif.so.1\n"
           "race:libheif.so.1\n"
           "called_from_lib:liblcms2.so.2\n"
           "race:liblcms2.so.2\n"
           "called_from_lib:libexif.so.12\n"
           "race:libexif.so.12\n"
           "called_from_lib:libz.so.1\n"
           "race:libz.so.1\n"
           "called_from_lib:libcgif.so.0\n"
           "race:libcgif.so.0\n"
           "called_from_lib:libimagequant.so.0\n"
           "race:libimagequant.so.0\n"
           "called_from_lib:libjxl.so.0.7\n"
           "race:libjxl.so.0.7\n"
           "called_from_lib:libopenjp2.so.7\n"
           "race:libopenjp2.so.7\n"
           "mutex:libgio-2.0.so.0\n"
           "mutex:libglib-2.0.so.0\n";
}
