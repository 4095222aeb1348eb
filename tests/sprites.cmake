# The sprite test regenerates the art and compares it with the committed files.
if(TARGET sprites_test)
  add_dependencies(sprites_test make-sprites)
  target_compile_definitions(sprites_test PRIVATE ISOTERRA_MAKE_SPRITES_PATH="$<TARGET_FILE:make-sprites>")
endif()
