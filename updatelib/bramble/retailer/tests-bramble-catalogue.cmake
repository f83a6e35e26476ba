# The catalogue: its signed documents, version lists, package documents and
# dictionaries, read from warehouses written by the test builder.
quarix_add_gtest(bramble_catalogue_test LABEL bramble-catalogue
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/catalogue_document_handlers_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/local_catalogue_test.cpp
  LIBS quarix_updatelib quarix_warehousebuilder updatelib_retailer_testsupport)
