# The installed layout (cmake/install_layout.cmake): the launcher, the program, the tool, the
# sprites, the manual pages, a desktop entry, icons and AppStream metadata. The desktop entry
# names the launcher by its full installed path, known only at install time (`make install
# PREFIX=...`), so it is written then; DESTDIR stages the tree without changing that path.
install(TARGETS isoterra RUNTIME DESTINATION ${ISOTERRA_PROGRAM_DIR})
install(TARGETS isoterra-tool RUNTIME DESTINATION ${ISOTERRA_TOOL_DIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/assets/Ashvale ${CMAKE_SOURCE_DIR}/assets/Thornkin
  DESTINATION ${ISOTERRA_SPRITE_DIR}
  FILES_MATCHING PATTERN "*.png")

file(RELATIVE_PATH ISOTERRA_PROGRAM_FROM_LAUNCHER /${ISOTERRA_LAUNCHER_DIR} /${ISOTERRA_PROGRAM_DIR})
file(RELATIVE_PATH ISOTERRA_SPRITES_FROM_LAUNCHER /${ISOTERRA_LAUNCHER_DIR} /${ISOTERRA_SPRITE_DIR})
configure_file(${CMAKE_SOURCE_DIR}/packaging/isoterra-launcher.in ${CMAKE_BINARY_DIR}/packaging/isoterra @ONLY)
install(PROGRAMS ${CMAKE_BINARY_DIR}/packaging/isoterra DESTINATION ${ISOTERRA_LAUNCHER_DIR})

install(FILES ${CMAKE_SOURCE_DIR}/man/isoterra.6 ${CMAKE_SOURCE_DIR}/man/isoterra-tool.6 DESTINATION share/man/man6)
foreach(size ${ISOTERRA_ICON_SIZES})
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/icons/${size}x${size}/isoterra.png
    DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
# ISOTERRA_RELEASE_DATE from cmake/release.cmake.
configure_file(${CMAKE_SOURCE_DIR}/packaging/isoterra.metainfo.xml.in
  ${CMAKE_BINARY_DIR}/packaging/${ISOTERRA_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${ISOTERRA_APP_ID}.metainfo.xml DESTINATION share/metainfo)

install(CODE "set(ISOTERRA_DESKTOP_TEMPLATE \"${CMAKE_SOURCE_DIR}/packaging/isoterra.desktop.in\")
set(ISOTERRA_LAUNCHER_DIR \"${ISOTERRA_LAUNCHER_DIR}\")
set(ISOTERRA_APP_ID \"${ISOTERRA_APP_ID}\")")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/install_desktop_entry.cmake)
