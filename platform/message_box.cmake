# The header alone, for libraries; programs link one implementation.
add_library(platform_msgbox INTERFACE)
target_include_directories(platform_msgbox INTERFACE ${PROJECT_SOURCE_DIR})

add_library(platform_msgbox_stderr STATIC ${CMAKE_CURRENT_LIST_DIR}/message_box_stderr.cpp)
target_link_libraries(platform_msgbox_stderr PUBLIC platform_msgbox)
