# Run by `cmake --install` once the application's own folder is in place (app/CMakeLists.txt sets
# ORMIVA_INSTALL_TREE, the folder below the prefix, and ORMIVA_DESKTOP_ENTRY, the entry's template):
# lists the folder's files, links <prefix>/bin/ormiva to the executable and writes the launcher entry.
set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(tree "${prefix}/${ORMIVA_INSTALL_TREE}")
execute_process(COMMAND "${tree}/bin/libexec/ormiva/ormiva-update-install" --write-manifest "${tree}"
  RESULT_VARIABLE listed)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "The installed files could not be listed in ${tree}")
endif()

# The link's target is worked out from where bin/ and the executable really are: bin/ may be a link
# itself (~/.local/bin to ~/bin), from where "../lib/…" would lead nowhere.
file(REAL_PATH "${prefix}/bin" bin)
file(REAL_PATH "${tree}/bin/Ormiva" executable)
file(RELATIVE_PATH target "${bin}" "${executable}")
message(STATUS "Installing: ${prefix}/bin/ormiva -> ${target}")
file(CREATE_LINK "${target}" "${prefix}/bin/ormiva" SYMBOLIC)
file(REAL_PATH "${prefix}/bin/ormiva" reached)
if(NOT reached STREQUAL executable)
  message(FATAL_ERROR "${prefix}/bin/ormiva leads to ${reached}, not to the installed ${executable}")
endif()

# Exec names the executable as one quoted argument, escaped as launcher entries want it: \ " ` and $
# inside the quotes, % as the start of a field code, then each \ once more for the entry's string value.
set(exec "${CMAKE_INSTALL_PREFIX}/${ORMIVA_INSTALL_TREE}/bin/Ormiva")
string(REGEX REPLACE "([\\\\\"`$])" "\\\\\\1" exec "${exec}")
string(REPLACE "%" "%%" exec "${exec}")
string(REPLACE "\\" "\\\\" exec "${exec}")
set(ORMIVA_DESKTOP_EXEC "\"${exec}\"")
message(STATUS "Installing: ${prefix}/share/applications/ormiva.desktop")
configure_file("${ORMIVA_DESKTOP_ENTRY}" "${prefix}/share/applications/ormiva.desktop" @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
