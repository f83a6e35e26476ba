# The flat interface, product handles and queries, the package state
# document, the path filter and the file list.
quarix_add_gtest(qu_interface_test LABEL qu-interface
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/interface_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/products_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/state_document_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file_list_test.cpp
  LIBS quarix_updatelib updatelib_retailer_testsupport)
