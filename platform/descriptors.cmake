add_library(platform_descriptors STATIC ${CMAKE_CURRENT_LIST_DIR}/descriptors_linux.cpp)
target_include_directories(platform_descriptors PUBLIC ${PROJECT_SOURCE_DIR})
