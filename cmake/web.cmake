# The WebAssembly outputs, configured with `emcmake cmake` (make web): isoterra-tool.js for
# Node.js, which checks every library against the native build byte for byte, and the program
# itself for the page. `cmake --install` gathers the files a static server serves.

# The grid alone is 270 MB: the heap grows to it instead of reserving it at the start.
set(ISOTERRA_WEB_LINK_OPTIONS -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=2GB)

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
  # Room for the grid and the rest from the start: each growth of the heap copies it whole
  # and leaves the old one for the collector, doubling the page's memory meanwhile.
  -sINITIAL_MEMORY=288MB
  "--preload-file=${CMAKE_SOURCE_DIR}/assets/Ashvale@/isoterra/Ashvale"
  "--preload-file=${CMAKE_SOURCE_DIR}/assets/Thornkin@/isoterra/Thornkin")
file(GLOB_RECURSE ISOTERRA_SPRITE_FILES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/assets/Ashvale/* ${CMAKE_SOURCE_DIR}/assets/Thornkin/*)
set_property(TARGET isoterra APPEND PROPERTY LINK_DEPENDS ${ISOTERRA_SPRITE_FILES})
install(FILES $<TARGET_FILE:isoterra> $<TARGET_FILE_DIR:isoterra>/isoterra.wasm
  $<TARGET_FILE_DIR:isoterra>/isoterra.data DESTINATION .)

# The page itself: index.html, its script and style.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/web/ DESTINATION .)
