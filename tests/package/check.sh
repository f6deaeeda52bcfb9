#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Uses an installed package as a user would: through CMake and through
# pkg-config, and runs what it built with no LD_LIBRARY_PATH. For a shared
# installation it also checks the sonames, the links, the runpath and that
# the libraries export the project's own symbols only. Every installed
# header must compile alone.
#   tests/package/check.sh PREFIX [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
prefix=$(cd "$1" && pwd)
build=${2:-build-package-$(basename "$prefix")}
unset LD_LIBRARY_PATH

libdir=$(dirname "$(find "$prefix" -name 'brix.pc' -path '*/pkgconfig/*' | head -1)")/..
libdir=$(cd "$libdir" && pwd)
if [[ -e $libdir/libbrix.so ]]; then kind=shared; else kind=static; fi
echo "== installed package in $prefix ($kind)"

fail() {
  echo "package check: $*"
  exit 1
}

echo "-- CMake: find_package(brix 1.2)"
rm -rf "$build"
cmake -S tests/package -B "$build/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build/cmake" >/dev/null
"$build/cmake/package_smoke"
examples/run_readme_snippets.sh "$build/cmake/minimal_server" "$build/cmake/minimal_client"

echo "-- pkg-config: brix $(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --modversion brix)"
export PKG_CONFIG_PATH=$libdir/pkgconfig
pkg-config --exists 'brix >= 1.2' 'brix < 1.3' || fail "brix.pc does not say version 1.2.x"
if [[ $kind == shared ]]; then
  pc_flags=$(pkg-config --cflags --libs brix)
  pc_flags="$pc_flags -Wl,-rpath,$(pkg-config --variable=libdir brix)"
else
  pc_flags=$(pkg-config --static --cflags --libs brix)
fi
mkdir -p "$build/pkg-config"
# shellcheck disable=SC2086
for source in tests/package/main.cpp "$build/cmake/readme/minimal_server.cpp" \
  "$build/cmake/readme/minimal_client.cpp"; do
  name=$(basename "$source" .cpp)
  c++ -Wall -Wextra -Wpedantic -Werror -o "$build/pkg-config/$name" "$source" $pc_flags
done
"$build/pkg-config/main"
examples/run_readme_snippets.sh "$build/pkg-config/minimal_server" "$build/pkg-config/minimal_client"

if [[ $kind == shared ]]; then
  echo "-- shared libraries"
  # A program with no runpath of its own loads libbrix by its path: the
  # loader can find the platform layers beside it only through libbrix's
  # own runpath.
  cat >"$build/load.cpp" <<'PROGRAM'
#include <dlfcn.h>

#include <cstdio>

int main(int, char** argv) {
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::printf("cannot load: %s\n", dlerror());
    return 1;
  }
  // tarn::iface::brix::LibraryVersion()
  auto version = reinterpret_cast<const char* (*)()>(
      dlsym(library, "_ZN4tarn5iface4brix14LibraryVersionEv"));
  if (version == nullptr) return 1;
  std::printf("loaded brix %s with its layers\n", version());
  return 0;
}
PROGRAM
  c++ -std=c++20 -Wall -Wextra -o "$build/load" "$build/load.cpp" -ldl
  readelf -d "$build/load" | grep -q 'RUNPATH\|RPATH' && fail "the loader test has a runpath"
  "$build/load" "$libdir/libbrix.so.1"
  readelf -d "$build/pkg-config/main" | grep -q 'NEEDED.*libbrix\.so\.1' ||
    fail "the pkg-config build did not link libbrix.so.1"
  for library in brix brix_wirro brix_vesk brix_plenum brix_facet; do
    real=$(readlink -f "$libdir/lib$library.so")
    [[ -L $libdir/lib$library.so && -L $libdir/lib$library.so.1 ]] ||
      fail "lib$library.so or lib$library.so.1 is not a link"
    readelf -d "$real" | grep -q "SONAME.*\[lib$library\.so\.1\]" || fail "lib$library: soname"
    readelf -d "$real" | grep -q 'RUNPATH.*\[\$ORIGIN\]' || fail "lib$library: runpath"
    # Mangled, every name of the project's namespace starts the same way,
    # whatever its return type or template arguments.
    exported=$(nm -D --defined-only "$real" | awk '{print $3}')
    foreign=$(grep -v -E '^_Z(N|NK|TIN|TSN|TVN|TTN|Th[^N]*_N|Th[^N]*_NK|Tv[^N]*_N|Tv[^N]*_NK)4tarn|^_Z[0-9]+(vesk_|trace_enabled)' <<<"$exported" || true)
    if [[ -n $foreign ]]; then
      c++filt <<<"$foreign" | head -20
      fail "lib$library exports symbols of others"
    fi
    if c++filt <<<"$exported" | grep -qi asio; then fail "lib$library exports Asio"; fi
    echo "lib$library.so.1: $(wc -l <<<"$exported") symbols exported, all the project's own"
  done
fi

echo "-- every installed header alone"
CXX=clang++ scripts/check-headers.sh "$prefix/include"
echo "package check ($kind): ok"
