# The header alone, for libraries; programs link one implementation.
add_library(platform_msgbox INTERFACE)
target_include_directories(platform_msgbox INTERFACE ${PROJECT_SOURCE_DIR})

add_library(platform_msgbox_stderr STATIC ${CMAKE_CURRENT_LIST_DIR}/message_box_stderr.cpp)
target_link_libraries(platform_msgbox_stderr PUBLIC platform_msgbox)

if(WIN32)
  add_library(platform_msgbox_win STATIC ${CMAKE_CURRENT_LIST_DIR}/message_box_windows.cpp)
  target_link_libraries(platform_msgbox_win PUBLIC platform_msgbox PRIVATE user32)
else()
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  add_library(platform_msgbox_qt STATIC ${CMAKE_CURRENT_LIST_DIR}/message_box_qt.cpp)
  target_link_libraries(platform_msgbox_qt PUBLIC platform_msgbox PRIVATE Qt6::Widgets)
endif()
