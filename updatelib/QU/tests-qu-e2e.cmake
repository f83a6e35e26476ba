# A whole update through the flat interface: the driver as a process of its
# own against the HTTP stand-in.
quarix_add_gtest(qu_e2e_test LABEL qu-e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/e2e_test.cpp
  LIBS quarix_updatelib updatelib_retailer_testsupport)
qu_test_runs_sync_driver(qu_e2e_test)
