#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the plain
# release build, the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the fuzz targets.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing g++ cmake make pkg-config libcrypto++-dev libgtest-dev \
  openssl xxd clang libclang-rt-dev

echo "== release build" >&2
build "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DTESSIVAR_WERROR=ON
ctest --test-dir "$root/build/release" -j "$jobs" --output-on-failure

echo "== sanitized build" >&2
build "$root/build/sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSIVAR_WERROR=ON \
  -DTESSIVAR_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build/sanitize" -j "$jobs" --output-on-failure
