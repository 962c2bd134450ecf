# The embedded store of the offline front end, generated at build time from
# the files in core/web/offline/ and the vendor files that npm installs.
#
# Included from core/CMakeLists.txt it adds the generated source to `core`;
# run as a script (cmake -P) it installs the vendor files when they are
# missing or older than package-lock.json, then runs the generator.

# store name | file under node_modules | modification time reported (UTC seconds)
set(offline_vendor
  "offline/vue.min.js|vue/dist/vue.min.js|1541504496"                                       # 2018-11-06 11:41:36
  "offline/vuetify.min.js|vuetify/dist/vuetify.min.js|1541503420"                           # 2018-11-06 11:23:40
  "offline/vuetify.min.css|vuetify/dist/vuetify.min.css|1541503380"                         # 2018-11-06 11:23:00
  "offline/MaterialIcons-Regular.woff2|material-design-icons/iconfont/MaterialIcons-Regular.woff2|1535788548" # 2018-09-01 07:55:48
)

# The front end's own files, relative to core/web/offline (hidden files left out).
function(offline_own_files dir out)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${dir} ${ARGN} ${dir}/*)
  list(FILTER files EXCLUDE REGEX "(^|/)\\.")
  list(SORT files)
  set(${out} ${files} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  # -DROOT=<source root> -DGENERATOR=<offline_data> -DOUTPUT=<generated .cpp>
  # [-DEMULATOR=<what runs the generator when it is cross-built>]
  set(modules ${ROOT}/node_modules)
  set(stale FALSE)
  if(NOT EXISTS ${modules}/.package-lock.json OR ${ROOT}/package-lock.json IS_NEWER_THAN ${modules}/.package-lock.json)
    set(stale TRUE)
  endif()
  foreach(entry ${offline_vendor})
    string(REPLACE "|" ";" fields ${entry})
    list(GET fields 1 file)
    if(NOT EXISTS ${modules}/${file})
      set(stale TRUE)
    endif()
  endforeach()
  if(stale)
    find_program(NPM npm)
    if(NOT NPM)
      message(FATAL_ERROR "The front end's vendor files are missing and npm is not installed: run scripts/setup")
    endif()
    message(STATUS "Installing the front end's vendor files (npm ci)")
    execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error WORKING_DIRECTORY ${ROOT}
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "npm ci failed (${rc}); the embedded store needs the vendor files of package.json")
    endif()
  endif()

  set(args)
  set(own_dir ${ROOT}/core/web/offline)
  offline_own_files(${own_dir} own)
  foreach(file ${own})
    list(APPEND args offline/${file} ${own_dir}/${file} mtime)
  endforeach()
  foreach(entry ${offline_vendor})
    string(REPLACE "|" ";" fields ${entry})
    list(GET fields 0 name)
    list(GET fields 1 file)
    list(GET fields 2 time)
    if(NOT EXISTS ${modules}/${file})
      message(FATAL_ERROR "${modules}/${file} is missing after npm ci")
    endif()
    list(APPEND args ${name} ${modules}/${file} ${time})
  endforeach()
  execute_process(COMMAND ${EMULATOR} ${GENERATOR} ${OUTPUT} ${args} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "offline_data failed (${rc})")
  endif()
  return()
endif()

# Re-globbed on every build, so an added or removed front-end file regenerates the store.
offline_own_files(${CMAKE_CURRENT_LIST_DIR}/offline offline_own CONFIGURE_DEPENDS)
list(TRANSFORM offline_own PREPEND ${CMAKE_CURRENT_LIST_DIR}/offline/)
# A removed file leaves the dependencies shrunk, which alone reruns nothing:
# the list itself is a dependency, rewritten only when it changes.
set(offline_list ${CMAKE_CURRENT_BINARY_DIR}/offline_files.txt)
set(offline_previous "-")
if(EXISTS ${offline_list})
  file(READ ${offline_list} offline_previous)
endif()
if(NOT offline_previous STREQUAL "${offline_own}")
  file(WRITE ${offline_list} "${offline_own}")
endif()
set(offline_generated ${CMAKE_CURRENT_BINARY_DIR}/offline_data.cpp)
add_custom_command(
  OUTPUT ${offline_generated}
  COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -DGENERATOR=$<TARGET_FILE:offline_data>
          "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
          -DOUTPUT=${offline_generated} -P ${CMAKE_CURRENT_LIST_DIR}/offline_data.cmake
  DEPENDS offline_data ${CMAKE_CURRENT_LIST_FILE} ${offline_own} ${offline_list}
          ${PROJECT_SOURCE_DIR}/package.json ${PROJECT_SOURCE_DIR}/package-lock.json
  COMMENT "Generating the embedded store of the offline front end"
  VERBATIM)
target_sources(core PRIVATE ${offline_generated})
