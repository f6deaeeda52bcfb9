#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Debian packages: builds them (a shared build installed to /usr and a
# static one for the development package's archives), checks their names,
# contents and dependencies, installs them with dpkg into a fresh root of
# their own, builds the README's minimal server and client against that
# root's /usr with CMake and with pkg-config and runs them, then purges the
# packages and checks that they left no file behind.
#   tests/package/deb.sh [WORK_DIR]
# Needs dpkg-deb and dpkg-shlibdeps (dpkg-dev); as root or not.
set -euo pipefail
cd "$(dirname "$0")/../.."
work=${1:-build-deb}
work=$(mkdir -p "$work" && cd "$work" && pwd)
source_dir=$(pwd)
unset LD_LIBRARY_PATH

fail() {
  echo "deb check: $*"
  exit 1
}

echo "-- the builds"
common=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRIX_WERROR=ON -DCMAKE_INSTALL_PREFIX=/usr
  -DBRIX_BUILD_TESTS=OFF -DBRIX_BUILD_BENCHMARKS=OFF -DBRIX_BUILD_EXAMPLES=OFF)
cmake -S . -B "$work/static" "${common[@]}" -DBRIX_BUILD_DOCS=OFF -DBRIX_INSTALL_DOCS=OFF \
  -DBRIX_BUILD_INSPECTOR=OFF -DBRIX_BUILD_TOOLS=OFF >/dev/null
cmake --build "$work/static" >/dev/null
cmake -S . -B "$work/shared" "${common[@]}" -DBUILD_SHARED_LIBS=ON -DBRIX_BUILD_TOOLS=OFF \
  -DBRIX_INSTALL_DOCS=ON -DBRIX_PACKAGE_STATIC_BUILD="$work/static" >/dev/null
cmake --build "$work/shared" >/dev/null

echo "-- the packages"
rm -rf "$work/debs"
(cd "$work/shared" && cpack -G DEB -B "$work/debs" >/dev/null)
version=$(PKG_CONFIG_PATH="$work/shared/pkgconfig" pkg-config --modversion brix)
arch=$(dpkg --print-architecture)
debs=()
for name in libbrix1 libbrix-dev brix-tools; do
  deb="$work/debs/${name}_${version}_${arch}.deb"
  [[ -f $deb ]] || fail "no package $(basename "$deb") in: $(ls "$work/debs")"
  debs+=("$deb")
  echo "$(basename "$deb"): depends on $(dpkg-deb -f "$deb" Depends)"
  if dpkg-deb -f "$deb" Depends | grep -qi asio; then fail "$name depends on Asio"; fi
done
dpkg-deb -f "${debs[0]}" Depends | grep -q 'libssl3' || fail "libbrix1 does not depend on libssl3"
dpkg-deb -f "${debs[1]}" Depends | grep -q "libbrix1 (= $version)" ||
  fail "libbrix-dev does not depend on libbrix1 of its version"
contents() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./|/|'; }
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
runtime=$(contents "${debs[0]}")
dev=$(contents "${debs[1]}")
tools=$(contents "${debs[2]}")
expect() {  # expect <what> <list> <path regex>...
  local what=$1 list=$2
  shift 2
  for pattern in "$@"; do
    grep -qE "^$pattern\$" <<<"$list" || fail "$what holds no $pattern"
  done
}
expect libbrix1 "$runtime" "/usr/lib/$multiarch/libbrix\.so\.1" \
  "/usr/lib/$multiarch/libbrix\.so\.$version" "/usr/lib/$multiarch/libbrix_wirro\.so\.1"
expect libbrix-dev "$dev" "/usr/include/brix/brix\.h" "/usr/include/wirro/Metrics\.h" \
  "/usr/lib/$multiarch/libbrix\.so" "/usr/lib/$multiarch/libbrix\.a" \
  "/usr/lib/$multiarch/libbrix_wirro\.a" "/usr/lib/$multiarch/cmake/brix/brix-config\.cmake" \
  "/usr/lib/$multiarch/pkgconfig/brix\.pc" "/usr/share/doc/brix/html/index\.html" \
  "/usr/share/doc/brix/examples/metrics_server\.cpp" "/usr/share/doc/brix/LICENSE"
expect brix-tools "$tools" "/usr/bin/brix-inspect"
if grep -qE '\.(h|a)$|\.so$' <<<"$runtime"; then fail "libbrix1 holds development files"; fi
if grep -qE '\.so\.[0-9]' <<<"$dev"$'\n'"$tools"; then
  fail "the shared libraries are in another package too"
fi

echo "-- installed into a fresh root"
[[ $(id -u) -eq 0 ]] || fail "installing into a root of its own needs root (dpkg chroots into it)"
root="$work/root"
rm -rf "$root"
# A root with dpkg's database, and what the packages' maintainer scripts
# run in it (a shell and ldconfig, which refreshes the loader's cache) and
# nothing else: the packages' dependencies (the C and C++ runtimes,
# OpenSSL) are this machine's, checked by name above.
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/usr/bin" \
  "$root/usr/sbin" "$root/usr/lib" "$root/etc" "$root/tmp"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
for dir in bin sbin lib; do ln -s "usr/$dir" "$root/$dir"; done
cp "$(readlink -f /bin/sh)" "$root/usr/bin/sh"
cp "$(readlink -f /sbin/ldconfig)" "$root/usr/sbin/ldconfig"
for library in $(ldd /bin/sh | grep -o '/[^ ]*'); do
  mkdir -p "$root$(dirname "$library")"
  cp "$(readlink -f "$library")" "$root$library"
done
before=$(cd "$root" && find . | sort)
dpkg_root=(dpkg --root="$root" --force-depends --log=/dev/null)
"${dpkg_root[@]}" -i "${debs[@]}" >"$work/dpkg.log" 2>&1 || true
if [[ $("${dpkg_root[@]}" -s libbrix1 libbrix-dev brix-tools | grep -c "^Status: install ok installed") != 3 ]]; then
  cat "$work/dpkg.log"
  fail "the packages did not install"
fi
"${dpkg_root[@]}" -l | grep -E '^ii +(libbrix1|libbrix-dev|brix-tools) ' | awk '{print "   ", $2, $3}'
usr="$root/usr"
libdir="$usr/lib/$multiarch"
"$usr/bin/brix-inspect" --hex "01000000 00 08000000 2a000000" | grep -q "value: 42" ||
  fail "the installed brix-inspect does not read a message"

build="$work/consumer"
rm -rf "$build"
echo "-- CMake against the root's /usr"
cmake -S tests/package -B "$build/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$usr" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build/cmake" >/dev/null
grep -q "brix_DIR:PATH=$libdir/cmake/brix" "$build/cmake/CMakeCache.txt" ||
  fail "CMake found another brix than the root's"
# The root's libraries stand where /usr/lib would be on a machine of its own.
export LD_LIBRARY_PATH=$libdir
examples/run_readme_snippets.sh "$build/cmake/minimal_server" "$build/cmake/minimal_client"

echo "-- pkg-config against the root's /usr"
export PKG_CONFIG_LIBDIR="$libdir/pkgconfig"
pc_flags=$(pkg-config --cflags --libs brix)
[[ $(readlink -f "$(pkg-config --variable=includedir brix)") == "$usr/include" ]] ||
  fail "pkg-config gave $pc_flags"
mkdir -p "$build/pkg-config"
for name in minimal_server minimal_client; do
  # shellcheck disable=SC2086
  c++ -Wall -Wextra -Wpedantic -Werror -o "$build/pkg-config/$name" \
    "$build/cmake/readme/$name.cpp" $pc_flags
done
examples/run_readme_snippets.sh "$build/pkg-config/minimal_server" "$build/pkg-config/minimal_client"
unset LD_LIBRARY_PATH PKG_CONFIG_LIBDIR

echo "-- purged"
"${dpkg_root[@]}" --purge brix-tools libbrix-dev libbrix1 >>"$work/dpkg.log" 2>&1
# What the root held before, and dpkg's database and the loader's cache.
left=$(comm -13 <(echo "$before") <(cd "$root" && find . | sort) |
  grep -v -E '^\./var/lib/dpkg/|^\./etc/ld\.so\.cache$' || true)
[[ -z $left ]] || fail "files left after the purge: $(head -20 <<<"$left")"
"${dpkg_root[@]}" -l | grep -qE '^.i +(libbrix1|libbrix-dev|brix-tools) ' && fail "still installed"
cd "$source_dir"
echo "deb check: ok"
