# The WebAssembly build checked against this one, byte for byte, one test per case (label
# web). make test builds build-web/ first and names it in ISOTERRA_WEB_BUILD; the sanitizer
# and scalar runs leave these out, since the native side would only repeat itself.
# The cases are the script's own list.
execute_process(COMMAND ${ISOTERRA_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/web/web_exact.py list
  OUTPUT_VARIABLE ISOTERRA_WEB_CASES OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" ISOTERRA_WEB_CASES "${ISOTERRA_WEB_CASES}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/web/web_exact.py)
foreach(case ${ISOTERRA_WEB_CASES})
  add_test(NAME web_exact_${case}
    COMMAND ${ISOTERRA_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/web/web_exact.py ${case}
            $<TARGET_FILE:isoterra-tool> ${CMAKE_SOURCE_DIR}/build-web/isoterra-tool.js ${CMAKE_SOURCE_DIR}/assets)
  set_tests_properties(web_exact_${case} PROPERTIES LABELS web TIMEOUT 600)
endforeach()

# Which mirror make web takes zlib's source from, read from apt sources written for the test.
add_test(NAME web_zlib_source
  COMMAND ${ISOTERRA_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/web/zlib_source_test.py
          ${CMAKE_SOURCE_DIR}/scripts/fetch-zlib-source)
set_tests_properties(web_zlib_source PROPERTIES LABELS web TIMEOUT 120)

# The folder a static server serves: its files and nothing of the build, within 8 MB.
add_test(NAME web_folder
  COMMAND ${ISOTERRA_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/web/web_folder_test.py ${CMAKE_SOURCE_DIR}/build-web)
set_tests_properties(web_folder PROPERTIES LABELS web TIMEOUT 60)

# The kernel tests built for WebAssembly (cmake/web.cmake), each its own test under Node.js.
include(${CMAKE_SOURCE_DIR}/cmake/web_kernel_tests.cmake)
foreach(name ${ISOTERRA_WEB_KERNEL_TESTS})
  add_test(NAME web_kernels_${name}
    COMMAND ${ISOTERRA_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/web/web_kernels.py ${name} ${CMAKE_SOURCE_DIR}/build-wasm)
  set_tests_properties(web_kernels_${name} PROPERTIES LABELS web TIMEOUT 900)
endforeach()
