# The manual pages render without a warning and agree with the tool's own help.
add_test(NAME man_pages
  COMMAND ${ISOTERRA_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/man_check.py $<TARGET_FILE:isoterra-tool>
          ${CMAKE_SOURCE_DIR}/man/isoterra.6 ${CMAKE_SOURCE_DIR}/man/isoterra-tool.6)
set_tests_properties(man_pages PROPERTIES LABELS man TIMEOUT 120)
