# The updater's GUI; programs with it also link the message box of the same toolkit.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
add_library(platform_updater_ui STATIC ${CMAKE_CURRENT_LIST_DIR}/updater_ui_qt.cpp)
target_include_directories(platform_updater_ui PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(platform_updater_ui PUBLIC platform_msgbox_qt PRIVATE Qt6::Widgets)
