# Tests of the catalogue vocabulary: attribute values and sets, releases,
# product keys, package versions and dictionaries.
quarix_add_gtest(bramble_metadata_test LABEL bramble-metadata
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/attribute_XML_handler_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/attribute_value_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dictionary_XML_handler_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dictionary_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/package_version_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/product_attribute_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/product_release_test.cpp
  LIBS quarix_updatelib)
