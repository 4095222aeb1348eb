# The kernel tests that the WebAssembly build compiles too (cmake/web.cmake) and that the
# native build runs under Node.js (tests/web.cmake): the test files whose kernels have
# WebAssembly code, each held against its scalar twin byte for byte, and the grid's tests, since
# the WebAssembly heap hands a released grid's memory out again.
set(ISOTERRA_WEB_KERNEL_TESTS sprite_blit_test drawing_test block_grid_test scene_test hill_stamper_test
    column_fill_test world_generation_test)
