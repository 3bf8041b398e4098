# livefx_installed_path(OUT DESTINATION): where an install puts a destination of its rules, as an
# absolute path without DESTDIR: a relative destination lies under the prefix, which may itself
# be relative (cmake --install --prefix stage) and is then taken from the current folder. Used
# by the install scripts (install_directories.cmake, install_homepage.cmake).
function(livefx_installed_path out destination)
  if(NOT IS_ABSOLUTE "${destination}")
    set(destination "${CMAKE_INSTALL_PREFIX}/${destination}")
  endif()
  get_filename_component(destination "${destination}" ABSOLUTE)
  set(${out} "${destination}" PARENT_SCOPE)
endfunction()
