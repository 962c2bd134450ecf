# Used by the updater; no Qt here.
if(WIN32)
  add_library(platform_files STATIC ${CMAKE_CURRENT_LIST_DIR}/files_windows.cpp)
else()
  add_library(platform_files STATIC ${CMAKE_CURRENT_LIST_DIR}/files_linux.cpp)
endif()
target_include_directories(platform_files PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(platform_files PUBLIC base)
