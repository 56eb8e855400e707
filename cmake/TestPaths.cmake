# Paths a test or benchmark reads at run time (fixtures, built programs, output folders) go into a
# generated header, test_paths.h, as paths relative to the folder of the test executables, made
# absolute when the test runs (tests/support/executable_relative.h). An absolute path, on the
# compile line or in a header, would keep a clone in another folder from reusing the compiler
# cache for every file that sees it.
#   kelvaran_test_paths(<target> NAME=path ...)   paths may hold generator expressions; each NAME
#   becomes an expression of type std::string
function(kelvaran_test_paths target)
  set(lines "#pragma once\n#include \"executable_relative.h\"\n")
  foreach(definition IN LISTS ARGN)
    if(NOT definition MATCHES "^([A-Z_]+)=(.+)$")
      message(FATAL_ERROR "kelvaran_test_paths: expected NAME=path, got '${definition}'")
    endif()
    string(APPEND lines "#define ${CMAKE_MATCH_1} kelvaran_test_path(\"$<PATH:RELATIVE_PATH,${CMAKE_MATCH_2},${CMAKE_RUNTIME_OUTPUT_DIRECTORY}>\")\n")
  endforeach()
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/paths/${target})
  file(GENERATE OUTPUT ${folder}/test_paths.h CONTENT "${lines}")
  target_include_directories(${target} PUBLIC ${folder} ${PROJECT_SOURCE_DIR}/tests/support)
endfunction()
