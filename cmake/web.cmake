# The WebAssembly outputs, configured with `emcmake cmake` (make web): isoterra-tool.js for
# Node.js, which checks every library against the native build byte for byte, and the program
# itself for the page. `cmake --install` gathers the files a static server serves.

# The first grid, 270 MB, is static storage (world/block_grid.cpp), which fresh memory holds
# as zeros at no cost: the memory starts with room for it and the rest, and grows for more.
set(ISOTERRA_WEB_LINK_OPTIONS -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=2GB -sINITIAL_MEMORY=288MB)

add_executable(isoterra-tool ${TOOL_SOURCES})
target_link_libraries(isoterra-tool PRIVATE isoterra_tool_base)
# NODERAWFS: the tool reads and writes the host's files through Node.js, as the native one does.
target_link_options(isoterra-tool PRIVATE ${ISOTERRA_WEB_LINK_OPTIONS} -sNODERAWFS=1 -sENVIRONMENT=node -sEXIT_RUNTIME=1)
install(FILES $<TARGET_FILE:isoterra-tool> $<TARGET_FILE_DIR:isoterra-tool>/isoterra-tool.wasm DESTINATION .)

# The page's program: the same main with the web window. The sprite folders are packed into
# isoterra.data and appear in the page's working folder; Asyncify lets the program wait for the
# browser: the frame loop's pause, a turn while it computes, the world's store and restore (the
# calls that wait, all in platform/page_bridge.cpp).
add_executable(isoterra viewer/main.cpp)
target_link_libraries(isoterra PRIVATE isoterra_viewer isoterra_web)
# The page (web/page.js) makes /isoterra the working folder before main runs and shows the end
# of the program: hence the file system and the run dependencies it reaches, and a runtime
# that ends with main.
target_link_options(isoterra PRIVATE ${ISOTERRA_WEB_LINK_OPTIONS} -sASYNCIFY=1
  -sASYNCIFY_IMPORTS=jsPagePause,jsPageGiveTurn,jsPageStoreFile,jsPageRestoreFile -sENVIRONMENT=web
  -sEXIT_RUNTIME=1 -sEXPORTED_RUNTIME_METHODS=FS,addRunDependency,removeRunDependency
  "--preload-file=${CMAKE_SOURCE_DIR}/assets/Ashvale@/isoterra/Ashvale"
  "--preload-file=${CMAKE_SOURCE_DIR}/assets/Thornkin@/isoterra/Thornkin")
file(GLOB_RECURSE ISOTERRA_SPRITE_FILES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/assets/Ashvale/* ${CMAKE_SOURCE_DIR}/assets/Thornkin/*)
set_property(TARGET isoterra APPEND PROPERTY LINK_DEPENDS ${ISOTERRA_SPRITE_FILES})
install(FILES $<TARGET_FILE:isoterra> $<TARGET_FILE_DIR:isoterra>/isoterra.wasm
  $<TARGET_FILE_DIR:isoterra>/isoterra.data DESTINATION .)

# The page itself: index.html, its script and style.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/web/ DESTINATION .)

# The kernel tests, built for WebAssembly from Debian's GoogleTest source (googletest, which
# libgtest-dev brings), so that the browser build's vector code is held against the scalar
# code byte for byte where it runs; tests/web.cmake runs them under Node.js. Not installed:
# the page needs none of them.
include(${CMAKE_SOURCE_DIR}/cmake/web_kernel_tests.cmake)
set(ISOTERRA_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's source, for the WebAssembly kernel tests")
if(ISOTERRA_TESTS AND EXISTS ${ISOTERRA_GTEST_SOURCE}/CMakeLists.txt)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${ISOTERRA_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(name ${ISOTERRA_WEB_KERNEL_TESTS})
    add_executable(${name} ${CMAKE_SOURCE_DIR}/tests/${name}.cpp)
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE isoterra_viewer gtest gtest_main)
    target_compile_definitions(${name} PRIVATE ISOTERRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    target_link_options(${name} PRIVATE ${ISOTERRA_WEB_LINK_OPTIONS} -sNODERAWFS=1 -sENVIRONMENT=node -sEXIT_RUNTIME=1)
  endforeach()
endif()
