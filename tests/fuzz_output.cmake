# fuzz/run-fuzzer's output, driven by a stand-in for the fuzzer: short when clean, whole on failure.
add_test(NAME fuzz_output
  COMMAND ${ISOTERRA_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_output_check.py ${CMAKE_SOURCE_DIR}/fuzz/run-fuzzer)
set_tests_properties(fuzz_output PROPERTIES LABELS fuzz TIMEOUT 120)
