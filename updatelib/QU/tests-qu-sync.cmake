# Synchronise against the HTTP stand-in: plan, transfer, commit and failures.
quarix_add_gtest(qu_sync_test LABEL qu-sync
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/cache_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sync_test.cpp
  LIBS quarix_updatelib updatelib_retailer_testsupport)
if(TARGET qu_sync_test)
  target_link_libraries(qu_sync_test PRIVATE quarix_standin_process)
  add_dependencies(qu_sync_test quarix_sync_driver)
  target_compile_definitions(qu_sync_test PRIVATE QUARIX_SYNC_DRIVER_PATH="$<TARGET_FILE:quarix_sync_driver>")
endif()
