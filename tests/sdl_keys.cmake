# The key translation tests build SDL events, so they see SDL's headers.
target_link_libraries(sdl_keys_test PRIVATE PkgConfig::SDL2)
