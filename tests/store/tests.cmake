# The store's headers compile as C, layout checks included.
add_library(store_c_header_check OBJECT ${CMAKE_CURRENT_LIST_DIR}/c_header_check.c)
target_include_directories(store_c_header_check PRIVATE ${PROJECT_SOURCE_DIR}/cgi/commn)

# The mailbox wait of a store built with a 300 ms bound, run as a program of its own.
add_executable(store-wait-probe EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/wait_probe.cpp)
target_link_libraries(store-wait-probe PRIVATE commn_short_wait)
add_dependencies(store_mailbox_test store-wait-probe)

# The layout checks with 64-bit time and with the C library's default (32-bit on armhf).
add_library(store_time_bits_64 OBJECT ${CMAKE_CURRENT_LIST_DIR}/time_bits_check.c)
target_include_directories(store_time_bits_64 PRIVATE ${PROJECT_SOURCE_DIR}/cgi/commn)
target_compile_definitions(store_time_bits_64 PRIVATE EXPECT_TIME_BITS_64)
target_compile_options(store_time_bits_64 PRIVATE -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64)
add_library(store_time_bits_default OBJECT ${CMAKE_CURRENT_LIST_DIR}/time_bits_check.c)
target_include_directories(store_time_bits_default PRIVATE ${PROJECT_SOURCE_DIR}/cgi/commn)
target_compile_definitions(store_time_bits_default PRIVATE EXPECT_TIME_BITS_DEFAULT)
target_compile_options(store_time_bits_default PRIVATE -U_FILE_OFFSET_BITS -U_TIME_BITS)
