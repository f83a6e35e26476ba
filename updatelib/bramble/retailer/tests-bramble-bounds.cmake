# Bounded downloads against the loopback server stand-in, declared sizes,
# and links planted in the trees the library writes.
quarix_add_gtest(bramble_bounds_test LABEL bramble-bounds
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bounds_test.cpp
  LIBS quarix_updatelib updatelib_retailer_testsupport quarix_certfixtures)
