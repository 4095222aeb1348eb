# scripts/install-deps run by a user without sudo.
add_test(NAME install_deps_without_sudo COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/install_deps_check.sh)
set_tests_properties(install_deps_without_sudo PROPERTIES LABELS install TIMEOUT 60)
