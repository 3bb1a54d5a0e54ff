# Checks every #include "FOLDER/..." of the sources of the library folders and tools/ against the
# folder map of the README: what each folder may use of the others. A folder always uses itself.
#   cmake -DSOURCE_DIR=DIR -P check_folder_map.cmake
# Fails, naming each file and include, when any include reaches where its folder may not.
# An entry ending in "/" allows the whole folder, any other entry that one header.

set(folders records profile input refine plot autofit driver tools)
set(allowed_records "")
set(allowed_profile "")
set(allowed_input "records/")
set(allowed_refine "records/;profile/;input/pattern_store.h")
set(allowed_plot
    "records/;input/pattern_store.h;profile/profile_types.h;refine/job_file.h;refine/parameter_file.h")
set(allowed_autofit "records/;input/;profile/;refine/job_file.h;plot/peak_list.h")
set(allowed_driver "records/;profile/;input/;refine/;plot/;autofit/")
set(allowed_tools "records/;input/")

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "check_folder_map: give -DSOURCE_DIR=DIR")
endif()

# The folder of a path relative to the source directory ("refine/job_file.h" -> refine); "" for
# one outside the map.
function(folder_of path result)
  set(folder "")
  if(path MATCHES "^([a-z]+)/")
    list(FIND folders "${CMAKE_MATCH_1}" index)
    if(index GREATER -1)
      set(folder "${CMAKE_MATCH_1}")
    endif()
  endif()
  set(${result} "${folder}" PARENT_SCOPE)
endfunction()

# True when a file of `folder` may include `included` (relative to the source directory).
function(may_include folder included result)
  folder_of("${included}" target)
  set(allowed FALSE)
  if(target STREQUAL "" OR target STREQUAL folder)
    set(allowed TRUE)
  else()
    foreach(entry IN LISTS allowed_${folder})
      if(entry STREQUAL "${target}/" OR entry STREQUAL included)
        set(allowed TRUE)
      endif()
    endforeach()
  endif()
  set(${result} ${allowed} PARENT_SCOPE)
endfunction()

set(violations "")
set(checkedCount 0)
file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.cpp" "${SOURCE_DIR}/*.h")
foreach(source IN LISTS sources)
  folder_of("${source}" folder)
  if(folder STREQUAL "")
    continue()
  endif()
  math(EXPR checkedCount "${checkedCount} + 1")
  # Only the include lines are read, so that no other line can disturb the list.
  file(STRINGS "${SOURCE_DIR}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    if(line MATCHES "include[ \t]*\"([^\"]+)\"")
      set(included "${CMAKE_MATCH_1}")
      may_include(${folder} "${included}" allowed)
      if(NOT allowed)
        string(APPEND violations "${source}: ${folder}/ may not include \"${included}\"\n")
      endif()
    endif()
  endforeach()
endforeach()

if(violations)
  message(NOTICE "Includes outside the folder map of the README:\n${violations}")
  message(FATAL_ERROR "Keep each folder to what its row of the folder map allows")
endif()
message(STATUS "Every include of the ${checkedCount} sources of the library folders and tools/ keeps to the folder map")
