# Install step of the Linux module (run by cmake --install and by CPack).
# The new module is written beside the old one and renamed into place: an
# agent process that has the old file mapped keeps its copy (writing over
# it in place crashes such a process), and one that loads the module in
# between finds the old file or the new one, whole, never a half-written
# one. Expects tsrn_source (the built module) and tsrn_dir (the exits
# directory, DESTDIR included).
set(tsrn_target "${tsrn_dir}/Tessaryn")
set(tsrn_temp "${tsrn_dir}/.Tessaryn.installing")
message(STATUS "Installing: ${tsrn_target} (written beside it, then renamed into place)")
file(MAKE_DIRECTORY "${tsrn_dir}")
file(REMOVE "${tsrn_temp}")
file(COPY_FILE "${tsrn_source}" "${tsrn_temp}")
file(CHMOD "${tsrn_temp}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
     WORLD_READ WORLD_EXECUTE)
file(RENAME "${tsrn_temp}" "${tsrn_target}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${tsrn_target}")
