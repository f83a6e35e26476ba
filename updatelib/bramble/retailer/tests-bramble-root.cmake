# The customer file (name, body, envelope, verification) and the root and
# redirection sources over the loopback server stand-in.
quarix_add_gtest(bramble_root_test LABEL bramble-root
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/customer_file_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/root_package_source_test.cpp
  LIBS quarix_updatelib updatelib_retailer_testsupport)
