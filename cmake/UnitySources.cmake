# Compiles sources that read the same heavy headers as fewer, larger units: most of a small file's
# compile time is those headers (or loading their precompiled form), paid once per unit instead of
# once per file. Each unit is a generated file that includes its sources by paths relative to
# itself, so its text is the same in every clone and the compiler cache serves it in any folder
# (CMake's own unity files name their sources by absolute path). The sources stay in their target
# (their generating commands and AUTOMOC still see them) but compile only through the units.

# Sets <variable> to the batches of at most <batch size> sources, in the order given, each batch
# joined by "|".
function(ormiva_unity_batches variable batch_size)
  set(batches)
  list(LENGTH ARGN source_count)
  set(first 0)
  while(first LESS source_count)
    list(SUBLIST ARGN ${first} ${batch_size} members)
    list(JOIN members "|" batch)
    list(APPEND batches ${batch})
    math(EXPR first "${first} + ${batch_size}")
  endwhile()
  set(${variable} ${batches} PARENT_SCOPE)
endfunction()

# Writes units of at most <batch size> sources into <folder>, a folder of the sources below <root>
# at a time (the first folder below <root>; units named <prefix>_<folder>_<n>.cpp), each including
# its sources as they are. Sets <variable> to an entry per unit: the unit, then its sources, joined
# by "|".
#   ormiva_write_folder_units(<variable> <folder> <prefix> <root> <batch size> <source> ...)
function(ormiva_write_folder_units variable unit_folder prefix root batch_size)
  set(folders)
  foreach(source IN LISTS ARGN)
    file(RELATIVE_PATH relative ${root} ${source})
    string(REGEX REPLACE "/.*" "" folder ${relative})
    list(APPEND folders ${folder})
    list(APPEND sources_${folder} ${source})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set(entries)
  foreach(folder IN LISTS folders)
    ormiva_unity_batches(batches ${batch_size} ${sources_${folder}})
    set(unit_index 0)
    foreach(batch IN LISTS batches)
      string(REPLACE "|" ";" members "${batch}")
      set(content "")
      foreach(source IN LISTS members)
        file(RELATIVE_PATH relative ${unit_folder} ${source})
        string(APPEND content "#include \"${relative}\"\n")
      endforeach()
      set(unit ${unit_folder}/${prefix}_${folder}_${unit_index}.cpp)
      # Written only when it changes, so a new configure rebuilds nothing.
      file(CONFIGURE OUTPUT ${unit} CONTENT "${content}" @ONLY)
      list(APPEND entries "${unit}|${batch}")
      math(EXPR unit_index "${unit_index} + 1")
    endforeach()
  endforeach()
  set(${variable} ${entries} PARENT_SCOPE)
endfunction()

# The sources of <target> compiled through such units.
#   ormiva_unity_sources_by_folder(<target> <prefix> <root> <batch size> <source> ...)
function(ormiva_unity_sources_by_folder target prefix root batch_size)
  ormiva_write_folder_units(entries ${CMAKE_CURRENT_BINARY_DIR}/unity/${target} ${prefix} ${root} ${batch_size}
    ${ARGN})
  foreach(entry IN LISTS entries)
    string(REPLACE "|" ";" members "${entry}")
    list(POP_FRONT members unit)
    target_sources(${target} PRIVATE ${unit})
    set_source_files_properties(${unit} TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS "${members}")
  endforeach()
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
endfunction()

# Test files as units of at most <batch size> (cmake/WriteFileNamespaceUnit.cmake writes them when
# a test file changes): each file keeps its own namespace, so helpers of one name in two files, and
# each file's test entry, stay apart. INSIDE puts those namespaces in the one the tests reopen to
# reach the code under test, so that its names are still found from there.
#   ormiva_test_unity_sources(<target> <batch size> [INSIDE <namespace>] SOURCES <source> ...)
function(ormiva_test_unity_sources target batch_size)
  cmake_parse_arguments(PARSE_ARGV 2 unity "" "INSIDE" "SOURCES")
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/unity/${target})
  ormiva_unity_batches(batches ${batch_size} ${unity_SOURCES})
  set(unit_index 0)
  foreach(batch IN LISTS batches)
    string(REPLACE "|" ";" members "${batch}")
    set(unit ${folder}/tests_${unit_index}.cpp)
    add_custom_command(OUTPUT ${unit}
      COMMAND ${CMAKE_COMMAND} -DUNIT=${unit} -DSOURCES=${batch} -DINSIDE=${unity_INSIDE}
        -P ${PROJECT_SOURCE_DIR}/cmake/WriteFileNamespaceUnit.cmake
      DEPENDS ${members} ${PROJECT_SOURCE_DIR}/cmake/WriteFileNamespaceUnit.cmake
      COMMENT "Writing the test unit ${target}/tests_${unit_index}.cpp" VERBATIM)
    target_sources(${target} PRIVATE ${unit})
    set_source_files_properties(${unit} TARGET_DIRECTORY ${target} PROPERTIES SKIP_AUTOGEN ON)
    math(EXPR unit_index "${unit_index} + 1")
  endforeach()
  set_source_files_properties(${unity_SOURCES} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
  # Each file's moc output compiles in its unit, which leaves the target's own moc file empty: it
  # needs no precompiled header, whose loading alone costs seconds.
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/mocs_compilation.cpp
    TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  # A test class outside the unnamed namespace may hold a helper from inside it; in a unit that is
  # reported, though each test file is still linked once.
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()
