find_package(PkgConfig REQUIRED)
pkg_check_modules(HIDAPI REQUIRED IMPORTED_TARGET hidapi-hidraw)

add_library(platform_hid STATIC
  ${CMAKE_CURRENT_LIST_DIR}/hid_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hid_sim.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hid_descriptor.cpp)
target_include_directories(platform_hid PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(platform_hid PUBLIC base PRIVATE PkgConfig::HIDAPI)

# Tests install it over the system's backend at run time.
add_library(platform_hid_fake STATIC ${CMAKE_CURRENT_LIST_DIR}/hid_fake.cpp)
target_link_libraries(platform_hid_fake PUBLIC platform_hid)
