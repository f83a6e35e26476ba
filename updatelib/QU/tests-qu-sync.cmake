# Synchronise against the HTTP stand-in: plan, transfer, commit and failures.
quarix_add_gtest(qu_sync_test LABEL qu-sync
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/cache_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sync_test.cpp
  LIBS quarix_updatelib updatelib_retailer_testsupport)
