# The HTTP sources over the loopback server stand-in, on both stream paths.
quarix_add_gtest(bramble_http_test LABEL bramble-http
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/http_package_source_test.cpp
  LIBS quarix_updatelib updatelib_retailer_testsupport quarix_certfixtures)
