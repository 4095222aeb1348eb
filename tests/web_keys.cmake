# The page backend's key translation is plain code, tested natively.
target_link_libraries(web_keys_test PRIVATE isoterra_web)
