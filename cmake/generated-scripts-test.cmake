# The scripts the build writes (moc-project-includes.sh, qmlcachegen-stable.sh) for a clone in a
# folder whose name holds a space, letters outside ASCII, a quote, "$", "(" and a "*": each runs,
# starts the tool it wraps by its quoted path, and the moc wrapper keeps exactly the include
# folders inside the source and build folders, not those of a folder the "*" would match as a
# pattern.
#   cmake -P generated-scripts-test.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/ShellQuote.cmake)

string(RANDOM LENGTH 8 tag)
set(scratch "/tmp/generated-scripts-test-${tag}")
if(DEFINED ENV{TMPDIR} AND IS_DIRECTORY "$ENV{TMPDIR}")
  set(scratch "$ENV{TMPDIR}/generated-scripts-test-${tag}")
endif()
set(root "${scratch}/Käse Projekte/it's (new) $HOME a*b")
set(source "${root}/src")
set(binary "${root}/build")
file(MAKE_DIRECTORY "${source}" "${binary}" "${root}/tools")
set(failures)

# Tools that stand for moc and qmlcachegen: one prints its arguments a line each, the other
# writes the file named after -o.
set(PROJECT_SOURCE_DIR "${source}")
set(CMAKE_BINARY_DIR "${binary}")
set(ORMIVA_MOC "${root}/tools/moc")
set(ORMIVA_QMLCACHEGEN "${root}/tools/qmlcachegen")
file(WRITE "${ORMIVA_MOC}" "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done\n")
file(WRITE "${ORMIVA_QMLCACHEGEN}"
  "#!/bin/sh\nwhile [ $# -gt 0 ]; do [ \"$1\" = -o ] && printf 'int b r1_2;\\nint a r1_1;\\nend\\n' >\"$2\"; shift; done\n")
file(CHMOD "${ORMIVA_MOC}" "${ORMIVA_QMLCACHEGEN}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

# As app/CMakeLists.txt and app/tests/CMakeLists.txt write them.
ormiva_shell_quote(ORMIVA_QUOTED_MOC "${ORMIVA_MOC}")
ormiva_shell_quote(ORMIVA_QUOTED_QMLCACHEGEN "${ORMIVA_QMLCACHEGEN}")
ormiva_shell_quote(ORMIVA_QUOTED_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
ormiva_shell_quote(ORMIVA_QUOTED_BINARY_DIR "${CMAKE_BINARY_DIR}")
foreach(script moc-project-includes qmlcachegen-stable)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${script}.sh.in "${binary}/${script}.sh"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE @ONLY)
endforeach()

string(REPLACE "a*b" "aXb" lookalike "${root}")
execute_process(COMMAND "${binary}/moc-project-includes.sh" "-I${source}/app" "-I/usr/include/qt6"
  "-I${binary}/app/gen" "-I${lookalike}/src/app" "-I${root}/src-other" "${source}/app/x_test.cpp" -o "${binary}/x.moc"
  RESULT_VARIABLE ran OUTPUT_VARIABLE printed ERROR_VARIABLE complaint)
set(expected "-I${source}/app\n-I${binary}/app/gen\n${source}/app/x_test.cpp\n-o\n${binary}/x.moc\n")
if(NOT ran EQUAL 0 OR NOT printed STREQUAL expected)
  list(APPEND failures "moc-project-includes.sh exited with ${ran} ${complaint}and passed on\n${printed}instead of\n${expected}")
endif()

execute_process(COMMAND "${binary}/qmlcachegen-stable.sh" --resource x.qrc -o "${binary}/out put.cpp" "${source}/Main.qml"
  RESULT_VARIABLE ran ERROR_VARIABLE complaint)
set(written)
if(EXISTS "${binary}/out put.cpp")
  file(READ "${binary}/out put.cpp" written)
endif()
if(NOT ran EQUAL 0 OR NOT written STREQUAL "int a r1_1;\nint b r1_2;\nend\n")
  list(APPEND failures "qmlcachegen-stable.sh exited with ${ran} ${complaint}and wrote\n${written}")
endif()

file(REMOVE_RECURSE "${scratch}")
if(failures)
  list(JOIN failures "\n" failures)
  message(FATAL_ERROR "${failures}")
endif()
