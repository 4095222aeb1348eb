# The present paths in a real window under its own Xvfb: the screen shows the framebuffer's
# pixels through each path, and shows them again after the window was unmapped and mapped.
add_executable(present_window ${CMAKE_CURRENT_SOURCE_DIR}/e2e/present_window.cpp)
target_include_directories(present_window PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(present_window PRIVATE isoterra_sdl)
add_test(NAME e2e_present
  COMMAND ${ISOTERRA_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/present_e2e.py $<TARGET_FILE:present_window>)
set_tests_properties(e2e_present PROPERTIES LABELS e2e TIMEOUT 300)
