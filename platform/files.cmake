# Used by the updater; no Qt here.
add_library(platform_files STATIC ${CMAKE_CURRENT_LIST_DIR}/files_linux.cpp)
target_include_directories(platform_files PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(platform_files PUBLIC base)
