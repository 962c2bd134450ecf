add_library(platform_paths STATIC ${CMAKE_CURRENT_LIST_DIR}/paths_linux.cpp)
target_include_directories(platform_paths PUBLIC ${PROJECT_SOURCE_DIR})
