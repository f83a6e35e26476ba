# Tests of the library base: exceptions, pointers, paths, file system and time.
quarix_add_gtest(bramble_base_test LABEL bramble-base
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bramble_system_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bramble_time_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/contained_path_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/exception_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file_location_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/path_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shared_ptr_test.cpp
  LIBS quarix_updatelib)
