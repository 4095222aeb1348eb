# The page in headless Chromium, checked against the native tool (label web: make test builds
# build-web/ first and names it in ISOTERRA_WEB_BUILD; the sanitizer and scalar runs leave it out).
add_test(NAME web_page
  COMMAND ${ISOTERRA_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/web_page_e2e.py ${CMAKE_SOURCE_DIR}/build-web
          $<TARGET_FILE:isoterra-tool> ${CMAKE_SOURCE_DIR}/assets)
set_tests_properties(web_page PROPERTIES LABELS web TIMEOUT 600)

# The same page in headless Firefox ESR, in a private window: the native frames, S and L.
add_test(NAME web_page_firefox
  COMMAND ${ISOTERRA_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/web_page_firefox_e2e.py ${CMAKE_SOURCE_DIR}/build-web
          $<TARGET_FILE:isoterra-tool> ${CMAKE_SOURCE_DIR}/assets)
set_tests_properties(web_page_firefox PROPERTIES LABELS web TIMEOUT 600)
