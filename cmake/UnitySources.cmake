# Compiles sources that read the same heavy headers as fewer, larger units: most of a small file's
# compile time is those headers (or loading their precompiled form), paid once per unit instead of
# once per file. Each unit is a generated file that includes its sources by paths relative to
# itself, so its text is the same in every clone and the compiler cache serves it in any folder
# (CMake's own unity files name their sources by absolute path).
#   ormiva_unity_sources(<target> <unit name> <batch size> <source> ...)
# The sources stay in the target (their generating commands still run) but compile only through
# the units, of at most <batch size> sources each, in the order given.
function(ormiva_unity_sources target name batch_size)
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/unity/${target})
  list(LENGTH ARGN source_count)
  set(unit_index 0)
  set(first 0)
  while(first LESS source_count)
    list(SUBLIST ARGN ${first} ${batch_size} members)
    set(content "")
    foreach(source IN LISTS members)
      file(RELATIVE_PATH relative ${folder} ${source})
      string(APPEND content "#include \"${relative}\"\n")
    endforeach()
    set(unit ${folder}/${name}_${unit_index}.cpp)
    # Written only when it changes, so a new configure rebuilds nothing.
    file(CONFIGURE OUTPUT ${unit} CONTENT "${content}" @ONLY)
    target_sources(${target} PRIVATE ${unit})
    set_source_files_properties(${unit} TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS "${members}")
    math(EXPR first "${first} + ${batch_size}")
    math(EXPR unit_index "${unit_index} + 1")
  endwhile()
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
endfunction()
