#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the Debian packages the build, the tests, the benchmarks and the
# API reference need.
# Idempotent: the package lists are refreshed only when something is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang clang-format libclang-rt-dev
  libgtest-dev libgmock-dev libbenchmark-dev libasio-dev
  # TLS for tls: endpoints; the tests across network hosts make namespaces
  # with ip (iproute2) and cut links with nft.
  libssl-dev openssl iproute2 nftables
  # The benchmarks compare the wire format with these peers; bench/run
  # prints its table with python3.
  libprotobuf-dev protobuf-compiler libflatbuffers-dev flatbuffers-compiler python3
  # The API reference (the docs target), and the installed-package check.
  doxygen pkg-config binutils
  # The Debian packages (CPack makes them with dpkg-deb; their check reads
  # the dependencies with dpkg-shlibdeps), the parser the metrics test reads
  # the OpenMetrics text with, and journald's library for the logging
  # example.
  dpkg-dev file python3-prometheus-client libsystemd-dev
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} > 0)); then
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
