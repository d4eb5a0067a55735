# Larkspur.exe: a windowed program (one-shot commands attach to the console they were started
# from) with its icon, version information and manifest (long paths, no elevation).
enable_language(RC)
set(LK_ICON_FILE ${CMAKE_SOURCE_DIR}/src/ui/web/favicon.ico)
set(LK_MANIFEST_FILE ${CMAKE_BINARY_DIR}/generated/larkspur.manifest)
configure_file(${CMAKE_SOURCE_DIR}/cmake/larkspur.manifest ${LK_MANIFEST_FILE} @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/cmake/larkspur.rc.in ${CMAKE_BINARY_DIR}/generated/larkspur.rc @ONLY)
target_sources(larkspur PRIVATE ${CMAKE_BINARY_DIR}/generated/larkspur.rc)
set_target_properties(larkspur PROPERTIES OUTPUT_NAME Larkspur WIN32_EXECUTABLE ON)
lk_windows_program(larkspur)

# The same program with crypt32.dll linked normally, whose self-test must fail.
add_executable(larkspur_crypt32_linked src/main.cpp ${CMAKE_BINARY_DIR}/generated/larkspur.rc)
target_link_libraries(larkspur_crypt32_linked PRIVATE lk_app lk_release_key_production)
set_target_properties(larkspur_crypt32_linked PROPERTIES WIN32_EXECUTABLE ON LK_LINK_NORMALLY crypt32)
lk_windows_program(larkspur_crypt32_linked)
