# The map's page in headless Chromium, opened from file://: its pixels are the tiles', its
# pointer readout names the column under it, and it logs no error.
add_test(NAME e2e_map_page
  COMMAND ${ISOTERRA_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/map_page_e2e.py
          $<TARGET_FILE:isoterra-tool> ${CMAKE_SOURCE_DIR}/assets)
set_tests_properties(e2e_map_page PROPERTIES LABELS e2e TIMEOUT 600)
