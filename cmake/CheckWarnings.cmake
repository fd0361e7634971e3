# The check that the project's own sources build without a warning: every compile of the build leaves
# what the compiler said beside its object while that holds a warning (cmake/record_warnings.sh), and
# this lists them and fails. Objects the build no longer makes (their source gone) are not counted.
# Warnings in the system's headers (Qt, GoogleTest, PipeWire, the standard library) are never printed
# by the compiler for our sources, so they cannot fail it.
# cmake -DBUILD_DIR=<build> -P CheckWarnings.cmake
if(NOT BUILD_DIR)
  message(FATAL_ERROR "usage: cmake -DBUILD_DIR=<build folder> -P CheckWarnings.cmake")
endif()
if(NOT EXISTS "${BUILD_DIR}/compile_commands.json")
  message(FATAL_ERROR "${BUILD_DIR}/compile_commands.json is missing: configure the build first")
endif()
file(READ "${BUILD_DIR}/compile_commands.json" commands)
file(GLOB_RECURSE records RELATIVE "${BUILD_DIR}" "${BUILD_DIR}/*.warnings")
set(count 0)
set(report "")
foreach(record IN LISTS records)
  string(REGEX REPLACE "\\.warnings$" "" object "${record}")
  string(FIND "${commands}" " -o ${object} " at)
  if(at EQUAL -1)
    continue()
  endif()
  file(READ "${BUILD_DIR}/${record}" said)
  string(REGEX MATCHALL "warning:" found "${said}")
  list(LENGTH found n)
  math(EXPR count "${count} + ${n}")
  string(APPEND report "${said}")
endforeach()
if(count GREATER 0)
  message(NOTICE "${report}")
  message(FATAL_ERROR "${count} compiler warning(s) in the project's own sources (above)")
endif()
message(STATUS "no compiler warning in the project's own sources")
