# test_blob replaces the library's malloc and realloc with wrappers that can be
# told to fail, to show what a failed allocation leaves behind.
target_link_options(test_blob PRIVATE -Wl,--wrap=malloc -Wl,--wrap=realloc)
