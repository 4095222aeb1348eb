# zlib for the WebAssembly build, compiled from the source of Debian's zlib package that
# scripts/fetch-zlib-source unpacks (Emscripten's own port would download it instead).
set(ISOTERRA_ZLIB_SOURCE "" CACHE PATH "zlib's unpacked source tree, for the WebAssembly build")
if(NOT EXISTS "${ISOTERRA_ZLIB_SOURCE}/zlib.h")
  message(FATAL_ERROR "ISOTERRA_ZLIB_SOURCE must name zlib's source tree (make web fetches it); got \"${ISOTERRA_ZLIB_SOURCE}\"")
endif()
# The gz* files are left out: nothing of ours reads or writes gzip files.
set(ISOTERRA_ZLIB_FILES adler32 compress crc32 deflate infback inffast inflate inftrees trees uncompr zutil)
list(TRANSFORM ISOTERRA_ZLIB_FILES PREPEND "${ISOTERRA_ZLIB_SOURCE}/")
list(TRANSFORM ISOTERRA_ZLIB_FILES APPEND ".c")
add_library(isoterra_zlib STATIC ${ISOTERRA_ZLIB_FILES})
# zlib's own code is not held to our warnings.
target_compile_options(isoterra_zlib PRIVATE -w)
target_compile_definitions(isoterra_zlib PRIVATE HAVE_UNISTD_H HAVE_STDARG_H)
target_include_directories(isoterra_zlib SYSTEM PUBLIC "${ISOTERRA_ZLIB_SOURCE}")
add_library(ZLIB::ZLIB ALIAS isoterra_zlib)
