# Copying packages, the file warehouse and the adapter and mapped sources.
quarix_add_gtest(bramble_warehouse_test LABEL bramble-warehouse
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/copy_file_test.cpp
  LIBS quarix_updatelib quarix_warehousebuilder)
