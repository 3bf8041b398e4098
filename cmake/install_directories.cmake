# Run by the install, first and last: CMake makes the folders of an install with the umask
# applied, whatever CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS says, so under a umask such as
# 077 the bundle, the manual pages and the documents would be hidden from other users (and a
# folder such as lib/lv2 that the install makes from every later bundle). The folders that the
# install makes are noted before it begins and opened to everyone (0755) once it ends; folders
# that were there already are left as they are.
#   livefx_note_missing_folders(DESTINATION...)  first: the destinations of the install
#   livefx_open_made_folders()                   last
# A destination is under the prefix or absolute (livefx_installed_path).

include("${CMAKE_CURRENT_LIST_DIR}/install_paths.cmake")

function(livefx_note_missing_folders)
  set(missing "")
  foreach(destination IN LISTS ARGN)
    livefx_installed_path(installed "${destination}")
    get_filename_component(folder "$ENV{DESTDIR}${installed}" ABSOLUTE)
    while(NOT EXISTS "${folder}")
      list(APPEND missing "${folder}")
      get_filename_component(folder "${folder}" DIRECTORY)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES missing)
  set(LIVEFX_MISSING_FOLDERS "${missing}" PARENT_SCOPE)
endfunction()

function(livefx_open_made_folders)
  foreach(folder IN LISTS LIVEFX_MISSING_FOLDERS)
    if(IS_DIRECTORY "${folder}")
      file(CHMOD "${folder}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
        GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
  endforeach()
endfunction()
