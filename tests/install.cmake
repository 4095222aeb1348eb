# `make install` staged into a temporary DESTDIR: layout, desktop entry, launcher.
add_test(NAME install_layout COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/install_check.sh ${CMAKE_BINARY_DIR})
set_tests_properties(install_layout PROPERTIES LABELS install TIMEOUT 300)
