# The program as a user meets it, each check in a real window under an Xvfb of its own: the
# status line and its FPS figure, the mouse in the title, a minimap click held and quick, a
# save, a picture that is not blank, a held S, one window made once, a failed save's message
# window, a save waiting for the lock given up by the close button. Waits are generous for two cores under
# the sanitizers.
foreach(mode status mouse minimap click save picture held onewindow savefail savewait)
  add_test(NAME e2e_release_${mode}
    COMMAND ${ISOTERRA_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/release_e2e.py ${mode}
            $<TARGET_FILE:isoterra> ${CMAKE_SOURCE_DIR}/assets)
  set_tests_properties(e2e_release_${mode} PROPERTIES LABELS e2e TIMEOUT 600)
endforeach()
