# The third-party libraries of the Windows build under the names the Linux build finds them
# by, so every folder links the same targets. Header-only libraries come from the staging
# include folder in LK_WINDOWS_DEPS; zstd and libzip are built into it by
# tools/windows/build-deps.sh; zlib and libgcrypt are Debian's mingw packages.
set(_deps ${LK_WINDOWS_DEPS})
if(NOT EXISTS ${_deps}/lib/libzstd.a)
  message(FATAL_ERROR "LK_WINDOWS_DEPS (${_deps}) has no cross-built libraries: run ./dev build-windows")
endif()

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${_deps}/include)

add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt INTERFACE ${_deps}/include)
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)

add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED)
target_include_directories(PkgConfig::HTTPLIB INTERFACE ${_deps}/include)
target_link_libraries(PkgConfig::HTTPLIB INTERFACE ws2_32)

add_library(ZLIB::ZLIB STATIC IMPORTED)
set_target_properties(ZLIB::ZLIB PROPERTIES IMPORTED_LOCATION /usr/x86_64-w64-mingw32/lib/libz.a
  INTERFACE_INCLUDE_DIRECTORIES /usr/x86_64-w64-mingw32/include)

add_library(PkgConfig::ZSTD STATIC IMPORTED)
set_target_properties(PkgConfig::ZSTD PROPERTIES IMPORTED_LOCATION ${_deps}/lib/libzstd.a
  INTERFACE_INCLUDE_DIRECTORIES ${_deps}/include)

add_library(PkgConfig::LIBZIP STATIC IMPORTED)
set_target_properties(PkgConfig::LIBZIP PROPERTIES IMPORTED_LOCATION ${_deps}/lib/libzip.a
  INTERFACE_INCLUDE_DIRECTORIES ${_deps}/include INTERFACE_COMPILE_DEFINITIONS ZIP_STATIC)
target_link_libraries(PkgConfig::LIBZIP INTERFACE ZLIB::ZLIB advapi32)

# Ed25519 verification only; everything else of cryptography goes through CNG.
add_library(lk_gcrypt STATIC IMPORTED)
set_target_properties(lk_gcrypt PROPERTIES IMPORTED_LOCATION /usr/x86_64-w64-mingw32/lib/libgcrypt.a
  INTERFACE_INCLUDE_DIRECTORIES /usr/x86_64-w64-mingw32/include)
target_link_libraries(lk_gcrypt INTERFACE /usr/x86_64-w64-mingw32/lib/libgpg-error.a ws2_32)

add_library(GTest::gtest STATIC IMPORTED)
set_target_properties(GTest::gtest PROPERTIES IMPORTED_LOCATION ${_deps}/lib/libgtest.a
  INTERFACE_INCLUDE_DIRECTORIES ${_deps}/include)
add_library(GTest::gtest_main STATIC IMPORTED)
set_target_properties(GTest::gtest_main PROPERTIES IMPORTED_LOCATION ${_deps}/lib/libgtest_main.a)
target_link_libraries(GTest::gtest_main INTERFACE GTest::gtest)
add_library(GTest::gmock STATIC IMPORTED)
set_target_properties(GTest::gmock PROPERTIES IMPORTED_LOCATION ${_deps}/lib/libgmock.a)
target_link_libraries(GTest::gmock INTERFACE GTest::gtest)

# crypt32, bcrypt, bcryptprimitives and comctl32 load on first use through the loader's
# delay-load support (import libraries made from src/platform/windows/delayload/*.def), so the
# self-test can bind them and see where they came from. A program whose LK_LINK_NORMALLY
# property names some of them links those normally instead (the test build that shows the
# self-test catching that).
find_program(LK_DLLTOOL x86_64-w64-mingw32-dlltool REQUIRED)
add_library(lk_system_dlls INTERFACE)
foreach(_dll IN ITEMS crypt32 bcrypt bcryptprimitives comctl32)
  set(_def ${CMAKE_SOURCE_DIR}/src/platform/windows/delayload/${_dll}.def)
  set(_lib ${CMAKE_BINARY_DIR}/delayload/lib${_dll}_delay.a)
  # Run in its folder so the descriptor is named __DELAY_IMPORT_DESCRIPTOR_lib<dll>_delay_a.
  add_custom_command(OUTPUT ${_lib}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/delayload
    COMMAND ${LK_DLLTOOL} --input-def ${_def} --dllname ${_dll}.dll --output-delaylib lib${_dll}_delay.a
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/delayload
    DEPENDS ${_def})
  list(APPEND _delay_libs ${_lib})
  target_link_libraries(lk_system_dlls INTERFACE
    "$<IF:$<IN_LIST:${_dll},$<TARGET_PROPERTY:LK_LINK_NORMALLY>>,${_dll},${_lib}>")
endforeach()
target_link_libraries(lk_system_dlls INTERFACE delayimp)
add_custom_target(lk_delay_libs DEPENDS ${_delay_libs})
add_dependencies(lk_system_dlls lk_delay_libs)

# Every Windows program lists the DLLs it delay-loads for the self-test.
function(lk_windows_program target)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src/platform/windows/program/delay_table.cpp)
  get_target_property(_normal ${target} LK_LINK_NORMALLY)
  foreach(_dll IN ITEMS crypt32 bcrypt bcryptprimitives comctl32)
    string(TOUPPER ${_dll} _upper)
    if(_normal AND _dll IN_LIST _normal)
      target_compile_definitions(${target} PRIVATE LK_DELAY_${_upper}=0)
    else()
      target_compile_definitions(${target} PRIVATE LK_DELAY_${_upper}=1)
    endif()
  endforeach()
endfunction()
