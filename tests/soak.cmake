# The soak is its own executable, registered here rather than by the *_test.cpp pattern, so its
# cases carry the soak label (`make soak` runs them long with ISOTERRA_SOAK_FRAMES=100000) and
# run in assets/, where the sprites are; its worlds go to a scratch folder.
add_executable(soak_test ${CMAKE_CURRENT_SOURCE_DIR}/soak_frames.cpp)
target_include_directories(soak_test PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(soak_test PRIVATE isoterra_viewer GTest::gtest GTest::gtest_main)
gtest_discover_tests(soak_test
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/assets
  DISCOVERY_TIMEOUT 120
  PROPERTIES LABELS soak TIMEOUT 3600)
