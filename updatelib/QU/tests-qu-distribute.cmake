# Distribute over a synchronised repository: keep, decode, delete, the
# per-distribution files, failures and hostile trees.
quarix_add_gtest(qu_distribute_test LABEL qu-distribute
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/distribute_test.cpp
  LIBS quarix_updatelib updatelib_retailer_testsupport)
if(TARGET qu_distribute_test)
  target_link_libraries(qu_distribute_test PRIVATE quarix_standin_process)
endif()
