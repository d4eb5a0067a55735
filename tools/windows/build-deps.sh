#!/usr/bin/env bash
# Builds the third-party libraries of the Windows program with mingw-w64 into one prefix:
# zstd and libzip from Debian's source packages, GoogleTest from Debian's googletest sources,
# and a staging include folder with the header-only libraries the program uses (never all of
# /usr/include). Each library is built once; a finished one is left alone on later runs.
#   build-deps.sh SOURCE_DIR PREFIX
set -euo pipefail
src_root=$(realpath "$1")
prefix=$(realpath -m "$2")
work=$prefix/../windows-deps-work
toolchain=$src_root/cmake/mingw-w64.cmake
mkdir -p "$prefix/include" "$work"

configure_and_install() {  # name source-dir cmake-args...
  local name=$1 dir=$2
  shift 2
  echo "Building $name for Windows"
  cmake -Wno-dev -S "$dir" -B "$work/$name-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
  cmake --build "$work/$name-build" >/dev/null
  cmake --install "$work/$name-build" >/dev/null
  touch "$prefix/.$name-done"
}

debian_source() {  # package -> prints the unpacked folder
  local package=$1
  if ! ls -d "$work/$package/"*/ >/dev/null 2>&1; then
    mkdir -p "$work/$package"
    (cd "$work/$package" && apt-get source -qq "$package" >/dev/null 2>&1)
  fi
  ls -d "$work/$package/"*/ | head -n1
}

if [ ! -f "$prefix/.zstd-done" ]; then
  dir=$(debian_source libzstd)
  configure_and_install zstd "$dir/build/cmake" -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON \
    -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=OFF
fi

if [ ! -f "$prefix/.libzip-done" ]; then
  dir=$(debian_source libzip)
  configure_and_install libzip "$dir" -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF \
    -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF \
    -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF \
    -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
fi

if [ ! -f "$prefix/.googletest-done" ]; then
  configure_and_install googletest /usr/src/googletest -Dgtest_disable_pthreads=OFF
fi

# Header-only libraries, copied one by one. Debian's httplib.h is split for its shared
# library; the source package has the whole single header, which needs no library.
cp -r /usr/include/nlohmann "$prefix/include/"
cp -r /usr/include/fmt "$prefix/include/"
dir=$(debian_source cpp-httplib)
cp "$dir/httplib.h" "$prefix/include/"
