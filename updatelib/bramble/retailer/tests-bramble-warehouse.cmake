# Copying packages, the file warehouse and the adapter and mapped sources.
quarix_add_gtest(bramble_warehouse_test LABEL bramble-warehouse
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/adapter_mapped_source_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/copy_file_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file_package_source_test.cpp
  LIBS quarix_updatelib quarix_warehousebuilder updatelib_retailer_testsupport)
