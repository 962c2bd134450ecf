# Used by the shell, the core and the updater: no Qt here.
add_library(platform_process STATIC ${CMAKE_CURRENT_LIST_DIR}/process_linux.cpp)
target_include_directories(platform_process PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(platform_process PUBLIC base Threads::Threads)
