# The program in a real window under its own Xvfb: Escape and the window manager's close
# request end it with 0, and with no display it exits 1 with one line on standard error.
foreach(mode escape close nodisplay)
  add_test(NAME e2e_window_${mode}
    COMMAND ${ISOTERRA_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/window_e2e.py ${mode}
            $<TARGET_FILE:isoterra> ${CMAKE_SOURCE_DIR}/assets)
  set_tests_properties(e2e_window_${mode} PROPERTIES LABELS e2e TIMEOUT 300)
endforeach()
