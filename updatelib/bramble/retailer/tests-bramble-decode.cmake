# Decoders, decode documents, supplements and decoding a package into an
# install tree, from warehouses written by the test builder.
quarix_add_gtest(bramble_decode_test LABEL bramble-decode
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/decode_test.cpp
  LIBS quarix_updatelib quarix_warehousebuilder updatelib_retailer_testsupport)
