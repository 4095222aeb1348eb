# The program as a user meets it, each check in a real window under an Xvfb of its own: the
# status line and its FPS figure, the mouse in the title, a minimap click, a save, a picture
# that is not blank, a held S, one window made once. Waits are generous for two cores under
# the sanitizers.
foreach(mode status mouse minimap save picture held onewindow)
  add_test(NAME e2e_release_${mode}
    COMMAND ${ISOTERRA_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/release_e2e.py ${mode}
            $<TARGET_FILE:isoterra> ${CMAKE_SOURCE_DIR}/assets)
  set_tests_properties(e2e_release_${mode} PROPERTIES LABELS e2e TIMEOUT 600)
endforeach()
