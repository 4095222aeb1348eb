# The installed layout: both programs and the launcher in bin/, the asset folders in
# share/isoterra/, the manual pages in share/man/man6/, a desktop entry and its icon. The desktop entry names the launcher by its
# full installed path, known only at install time (`make install PREFIX=...`), so it is written
# then; DESTDIR stages the tree without changing that path.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/assets/Ashvale ${CMAKE_SOURCE_DIR}/assets/Thornkin
  DESTINATION share/isoterra
  FILES_MATCHING PATTERN "*.png")
install(PROGRAMS ${CMAKE_SOURCE_DIR}/packaging/isoterra-launcher DESTINATION bin)
install(FILES ${CMAKE_SOURCE_DIR}/man/isoterra.6 ${CMAKE_SOURCE_DIR}/man/isoterra-tool.6 DESTINATION share/man/man6)
install(FILES ${CMAKE_SOURCE_DIR}/assets/Thornkin/Goblin_32x32.png
  DESTINATION share/icons/hicolor/32x32/apps RENAME isoterra.png)
install(CODE "set(ISOTERRA_DESKTOP_TEMPLATE \"${CMAKE_SOURCE_DIR}/packaging/isoterra.desktop.in\")")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/install_desktop_entry.cmake)
