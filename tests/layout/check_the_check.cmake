# The folder-map check run on the fixture tree: it must fail and name exactly its forbidden
# includes, and none of the allowed ones.
#   cmake -DCHECK=check_folder_map.cmake -DFIXTURE=DIR -P check_the_check.cmake
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${FIXTURE} -P ${CHECK} RESULT_VARIABLE status
                OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(status EQUAL 0)
  message(FATAL_ERROR "the check passed a tree with forbidden includes:\n${output}")
endif()
set(expected
    "autofit/never_the_driver.cpp: autofit/ may not include \"driver/region_setup.h\""
    "profile/forbidden_include.h: profile/ may not include \"plot/plot_view.h\""
    "refine/one_header_of_input.cpp: refine/ may not include \"input/pattern_file.h\"")
foreach(line IN LISTS expected)
  string(FIND "${output}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the check did not name: ${line}\n${output}")
  endif()
endforeach()
string(REGEX MATCHALL "may not include" named "${output}")
list(LENGTH named namedCount)
if(NOT namedCount EQUAL 3)
  message(FATAL_ERROR "the check named ${namedCount} includes, not 3:\n${output}")
endif()
message(STATUS "The check refuses the fixture's three forbidden includes and only those")
