# The header alone, for libraries; programs link one implementation.
add_library(platform_window_api INTERFACE)
target_include_directories(platform_window_api INTERFACE ${PROJECT_SOURCE_DIR})

if(WIN32)
  add_library(platform_window STATIC ${CMAKE_CURRENT_LIST_DIR}/window_manager_windows.cpp)
  target_link_libraries(platform_window PUBLIC platform_window_api PRIVATE user32 gdi32)
else()
  find_package(X11 REQUIRED)
  add_library(platform_window STATIC ${CMAKE_CURRENT_LIST_DIR}/window_manager_x11.cpp)
  target_link_libraries(platform_window PUBLIC platform_window_api PRIVATE X11::X11 Threads::Threads)
endif()

add_library(platform_window_fake STATIC ${CMAKE_CURRENT_LIST_DIR}/window_manager_fake.cpp)
find_package(fmt REQUIRED)
target_link_libraries(platform_window_fake PUBLIC platform_window_api PRIVATE fmt::fmt)
