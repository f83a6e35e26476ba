# The vendor's road end to end against the loopback server stand-in.
quarix_add_gtest(bramble_e2e_test LABEL bramble-e2e
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/vendor_road_test.cpp
  LIBS quarix_updatelib updatelib_retailer_testsupport)
