# The PNG library's sources, shared by the main build and the fuzzer's own build.
set(PNG_SOURCES
  png/image_buffer.cpp
  png/png_chunks.cpp
  png/png_decoder.cpp
  png/png_memory.cpp
  png/png_pixels.cpp
  png/png_unfilter.cpp
  png/png_writer.cpp)
