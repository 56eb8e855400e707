# Run by `cmake --install` before anything is copied (app/CMakeLists.txt sets ORMIVA_INSTALL_FOLDERS,
# the folders below the prefix the install writes into): makes each one that is missing, and the
# missing folders above it, open to every user as the installed files are. Left to the install they
# would take the umask's mode, 0700 under umask 077, and no other user could run the application.
foreach(folder IN LISTS ORMIVA_INSTALL_FOLDERS)
  set(path "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${folder}")
  set(missing)
  while(NOT EXISTS "${path}" AND NOT IS_SYMLINK "${path}")
    list(PREPEND missing "${path}")
    get_filename_component(path "${path}" DIRECTORY)
  endwhile()
  foreach(path IN LISTS missing)
    file(MAKE_DIRECTORY "${path}")
    file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
      WORLD_EXECUTE)
  endforeach()
endforeach()
