#!/usr/bin/env bash
# Builds the two libraries of the portable Linux program that Debian has no usable static
# archive of, from Debian's source packages, into one prefix: libcurl (HTTP and HTTPS on
# OpenSSL only: Debian's libcurl.a pulls in Kerberos, LDAP, SSH and IDN, which have no static
# archives) and libzip (reading with zlib only). Copies the single-file httplib.h from the
# cpp-httplib source package and each library's licence text. Each library is built once; a
# finished one is left alone on later runs.
#   build-deps.sh PREFIX
set -euo pipefail
prefix=$(realpath -m "$1")
work=$prefix/../linux-deps-work
jobs=${LK_DEPS_JOBS:-$(nproc)}
mkdir -p "$prefix/include" "$prefix/licences" "$work"

configure_and_install() {  # name source-dir cmake-args...
  local name=$1 dir=$2
  shift 2
  echo "Building $name for the portable program"
  cmake -Wno-dev -S "$dir" -B "$work/$name-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON "$@" >/dev/null
  cmake --build "$work/$name-build" -j "$jobs" >/dev/null
  cmake --install "$work/$name-build" >/dev/null
}

debian_source() {  # package -> prints the unpacked folder
  local package=$1
  if ! ls -d "$work/$package/"*/ >/dev/null 2>&1; then
    mkdir -p "$work/$package"
    (cd "$work/$package" && apt-get source -qq "$package" >/dev/null 2>&1)
  fi
  ls -d "$work/$package/"*/ | head -n1
}

# The version of the source package, for the README of the download.
source_version() { sed -n 's/^Version: //p' "$work/$1/"*.dsc | head -n1; }

if [ ! -f "$prefix/.curl-done" ]; then
  dir=$(debian_source curl)
  # No CA bundle is compiled in: the program looks for the distribution's own at run time.
  configure_and_install curl "$dir" -DHTTP_ONLY=ON -DCURL_USE_OPENSSL=ON -DOPENSSL_USE_STATIC_LIBS=ON \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DCURL_DISABLE_LDAP=ON \
    -DCURL_DISABLE_LDAPS=ON -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF \
    -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_USE_LIBPSL=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF \
    -DCURL_ZSTD=OFF -DENABLE_ARES=OFF -DENABLE_THREADED_RESOLVER=ON -DCURL_CA_BUNDLE=none \
    -DCURL_CA_PATH=none -DCURL_DISABLE_ALTSVC=ON -DCURL_DISABLE_HSTS=ON -DCURL_DISABLE_COOKIES=ON \
    -DCURL_DISABLE_NETRC=ON -DCURL_DISABLE_NTLM=ON -DCURL_DISABLE_MIME=ON -DCURL_DISABLE_DOH=ON
  cp "$dir/COPYING" "$prefix/licences/curl.txt"
  echo "curl $(source_version curl)" > "$prefix/.curl-done"
fi

if [ ! -f "$prefix/.libzip-done" ]; then
  dir=$(debian_source libzip)
  # Its random numbers from the kernel, not from arc4random, which glibc has only since 2.36.
  configure_and_install libzip "$dir" -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF \
    -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF \
    -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF \
    -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF -DHAVE_ARC4RANDOM=OFF
  cp "$dir/LICENSE" "$prefix/licences/libzip.txt"
  echo "libzip $(source_version libzip)" > "$prefix/.libzip-done"
fi

if [ ! -f "$prefix/.httplib-done" ]; then
  # Debian's httplib.h is split for its shared library; the source package has the whole
  # single header, which needs no library.
  dir=$(debian_source cpp-httplib)
  cp "$dir/httplib.h" "$prefix/include/"
  cp "$dir/LICENSE" "$prefix/licences/cpp-httplib.txt"
  echo "cpp-httplib $(source_version cpp-httplib)" > "$prefix/.httplib-done"
fi
