# Package sources: names, the factory registry, stream and local sources,
# advisors and guards, the retry handler and the retailer.

quarix_add_gtest(bramble_sources_test LABEL bramble-sources
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/advisor_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file_stream_source_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/local_package_source_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/package_source_factory_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/package_source_name_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/retailer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/retry_test.cpp
  LIBS quarix_updatelib quarix_foundation updatelib_retailer_testsupport)
