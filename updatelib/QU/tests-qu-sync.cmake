# Synchronise against the HTTP stand-in: plan, transfer, commit and failures.

# A test that runs the driver program as a process of its own.
function(qu_test_runs_sync_driver target)
  if(TARGET ${target})
    target_link_libraries(${target} PRIVATE quarix_standin_process)
    add_dependencies(${target} quarix_sync_driver)
    target_compile_definitions(${target} PRIVATE QUARIX_SYNC_DRIVER_PATH="$<TARGET_FILE:quarix_sync_driver>")
  endif()
endfunction()

quarix_add_gtest(qu_sync_test LABEL qu-sync
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/cache_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sync_test.cpp
  LIBS quarix_updatelib updatelib_retailer_testsupport)
qu_test_runs_sync_driver(qu_sync_test)
