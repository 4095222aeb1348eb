# The Debian package built, checked, installed on this machine, started and purged again. Once,
# in `make test`: the sanitizer and scalar runs leave it out, as it tests the package's build.
add_test(NAME package_debian
  COMMAND ${ISOTERRA_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/package_check.py ${CMAKE_SOURCE_DIR})
set_tests_properties(package_debian PROPERTIES LABELS package TIMEOUT 1500 SKIP_RETURN_CODE 77)
