# Paths a test or benchmark reads at run time (fixtures, built programs, output folders) go
# into a generated header, test_paths.h, rather than onto the compile line: an absolute path
# among the compile definitions would keep a clone in another folder from reusing the compiler
# cache for every file of the target and its precompiled header; in the header it costs only
# the files that include it.
#   kelvaran_test_paths(<target> NAME=value ...)   values may hold generator expressions
function(kelvaran_test_paths target)
  set(lines "#pragma once\n")
  foreach(definition IN LISTS ARGN)
    if(NOT definition MATCHES "^([A-Z_]+)=(.+)$")
      message(FATAL_ERROR "kelvaran_test_paths: expected NAME=value, got '${definition}'")
    endif()
    string(APPEND lines "#define ${CMAKE_MATCH_1} \"${CMAKE_MATCH_2}\"\n")
  endforeach()
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/paths/${target})
  file(GENERATE OUTPUT ${folder}/test_paths.h CONTENT "${lines}")
  target_include_directories(${target} PUBLIC ${folder})
endfunction()
