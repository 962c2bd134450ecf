if(WIN32)
  add_library(platform_hid STATIC
    ${CMAKE_CURRENT_LIST_DIR}/hid.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hid_windows.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hid_sim.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hid_sim_pipe_windows.cpp)
  target_link_libraries(platform_hid PUBLIC base PRIVATE setupapi hid)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(HIDAPI REQUIRED IMPORTED_TARGET hidapi-hidraw)
  add_library(platform_hid STATIC
    ${CMAKE_CURRENT_LIST_DIR}/hid.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hid_linux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hid_sim.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hid_sim_pipe_linux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hid_descriptor.cpp)
  target_link_libraries(platform_hid PUBLIC base PRIVATE PkgConfig::HIDAPI)
endif()
target_include_directories(platform_hid PUBLIC ${PROJECT_SOURCE_DIR})

# Tests install it over the system's backend at run time.
add_library(platform_hid_fake STATIC ${CMAKE_CURRENT_LIST_DIR}/hid_fake.cpp)
target_link_libraries(platform_hid_fake PUBLIC platform_hid)
