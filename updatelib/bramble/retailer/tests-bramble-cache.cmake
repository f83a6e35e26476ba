# The cached source over a counting upstream, and the content-addressed
# chains of file sources and the loopback server stand-in.
quarix_add_gtest(bramble_cache_test LABEL bramble-cache
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/cached_package_source_test.cpp
  LIBS quarix_updatelib updatelib_retailer_testsupport)
