# The third-party libraries of the portable Linux program, under the names every folder links.
# Everything is linked statically: OpenSSL, zlib, zstd and brotli from Debian's static archives,
# libcurl and libzip from LK_LINUX_DEPS (built by tools/linux/build-deps.sh from Debian's source
# packages), fmt, nlohmann-json and the single-file httplib.h header-only. The program needs
# nothing of the system but glibc and libgcc_s; the desktop's libraries (Secret Service, tray)
# are loaded at run time when present (src/platform/posix/loaded_library.h).
set(LK_LINUX_DEPS "${CMAKE_SOURCE_DIR}/build/linux-deps" CACHE PATH "libcurl, libzip and httplib.h built for the portable program")
set(_deps ${LK_LINUX_DEPS})
if(NOT EXISTS ${_deps}/lib/libcurl.a OR NOT EXISTS ${_deps}/lib/libzip.a OR NOT EXISTS ${_deps}/include/httplib.h)
  message(FATAL_ERROR "LK_LINUX_DEPS (${_deps}) has no built libraries: run ./dev build (tools/linux/build-deps.sh)")
endif()

find_package(nlohmann_json 3.10 REQUIRED)

set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL 3 REQUIRED)

# A static archive of the system's, by its file name, as an imported target.
function(lk_static_archive target file)
  find_library(_lk_archive_${target} NAMES ${file} REQUIRED NO_CACHE)
  add_library(${target} STATIC IMPORTED)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${_lk_archive_${target}})
endfunction()

lk_static_archive(ZLIB::ZLIB libz.a)
lk_static_archive(PkgConfig::ZSTD libzstd.a)
lk_static_archive(lk_brotlicommon libbrotlicommon.a)
lk_static_archive(lk_brotlidec libbrotlidec.a)
lk_static_archive(lk_brotlienc libbrotlienc.a)
target_link_libraries(lk_brotlidec INTERFACE lk_brotlicommon)
target_link_libraries(lk_brotlienc INTERFACE lk_brotlicommon)

add_library(fmt::fmt INTERFACE IMPORTED)
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)

# The same features as Debian's cpp-httplib: TLS, gzip and brotli bodies.
add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED)
target_include_directories(PkgConfig::HTTPLIB INTERFACE ${_deps}/include)
target_compile_definitions(PkgConfig::HTTPLIB INTERFACE
  CPPHTTPLIB_OPENSSL_SUPPORT CPPHTTPLIB_ZLIB_SUPPORT CPPHTTPLIB_BROTLI_SUPPORT)
target_link_libraries(PkgConfig::HTTPLIB INTERFACE OpenSSL::SSL ZLIB::ZLIB lk_brotlidec lk_brotlienc Threads::Threads)

add_library(CURL::libcurl STATIC IMPORTED)
set_target_properties(CURL::libcurl PROPERTIES IMPORTED_LOCATION ${_deps}/lib/libcurl.a
  INTERFACE_INCLUDE_DIRECTORIES ${_deps}/include INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
target_link_libraries(CURL::libcurl INTERFACE OpenSSL::SSL Threads::Threads)

add_library(PkgConfig::LIBZIP STATIC IMPORTED)
set_target_properties(PkgConfig::LIBZIP PROPERTIES IMPORTED_LOCATION ${_deps}/lib/libzip.a
  INTERFACE_INCLUDE_DIRECTORIES ${_deps}/include)
target_link_libraries(PkgConfig::LIBZIP INTERFACE ZLIB::ZLIB)

# The desktop libraries' headers only, for the types of what is looked up at run time.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LK_LIBSECRET_HEADERS REQUIRED libsecret-1)
pkg_check_modules(LK_APPINDICATOR_HEADERS REQUIRED ayatana-appindicator3-0.1)
add_library(lk_desktop_headers INTERFACE)
target_include_directories(lk_desktop_headers SYSTEM INTERFACE
  ${LK_LIBSECRET_HEADERS_INCLUDE_DIRS} ${LK_APPINDICATOR_HEADERS_INCLUDE_DIRS})
target_link_libraries(lk_desktop_headers INTERFACE ${CMAKE_DL_LIBS})

# What the portable program itself carries: the standard C++ library, and the one glibc
# function that the archive of it reaches beyond the oldest glibc the program supports.
function(lk_portable_program target)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src/platform/posix/program/glibc_compat.cpp)
  target_link_options(${target} PRIVATE -static-libstdc++ -Wl,--gc-sections)
endfunction()
