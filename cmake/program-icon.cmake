# The program's icon (the page's pictures in src/ui/web), built into `target` for the tray and
# the desktop launcher; program_icon.cpp looks the files up by name.
function(lk_program_icon target)
  set(_icons ${CMAKE_BINARY_DIR}/generated/icons)
  set(_icon_source ${CMAKE_BINARY_DIR}/generated/program_icon_files.cpp)
  configure_file(${CMAKE_SOURCE_DIR}/src/ui/web/icon.png ${_icons}/icon.png COPYONLY)
  configure_file(${CMAKE_SOURCE_DIR}/src/ui/web/favicon-32.png ${_icons}/favicon-32.png COPYONLY)
  add_custom_command(
    OUTPUT ${_icon_source}
    COMMAND ${CMAKE_COMMAND} -DDIR=${_icons} -DOUT=${_icon_source} -DNAMESPACE=lk::icon_files
            -P ${CMAKE_SOURCE_DIR}/cmake/embed-files.cmake
    DEPENDS ${_icons}/icon.png ${_icons}/favicon-32.png ${CMAKE_SOURCE_DIR}/cmake/embed-files.cmake
    COMMENT "Embedding the program's icon")
  target_sources(${target} PRIVATE ${_icon_source})
endfunction()
