# The session, the customer-file walks and warehouse data against the HTTP stand-in.
quarix_add_gtest(qu_session_test LABEL qu-session
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/session_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/walks_test.cpp
  LIBS quarix_updatelib updatelib_retailer_testsupport)
