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

echo "== fuzz targets" >&2
CXX=clang++ build "$root/build/fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSIVAR_FUZZ=ON
# Each target runs for 30 s with a fixed seed, both at once, on a temporary
# corpus: its seeds, written from the tests' table by write_seed_corpus, and
# its kept regression inputs (fuzz/regressions/<target>, where it exists). A
# crash, a sanitizer report, a leak, a failed check or an input that takes
# over a second fails the script. New inputs and findings stay in the
# temporary directory: nothing in the source tree is written.
fuzz_work="$(mktemp -d)"
trap 'rm -rf "$fuzz_work"' EXIT
for target in vault_document_fuzzer vault_file_fuzzer; do
  mkdir -p "$fuzz_work/$target/corpus" "$fuzz_work/$target/findings"
  "$root/build/fuzz/fuzz/write_seed_corpus" "$target" "$fuzz_work/$target/corpus" >&2
  if [ -d "$root/fuzz/regressions/$target" ]; then
    cp -R "$root/fuzz/regressions/$target/." "$fuzz_work/$target/corpus/"
  fi
done
run_fuzzer() {
  local target="$1"
  shift
  # Periodic release of freed memory to the system can stall a run for a
  # second on a busy machine, which would pass for a slow input.
  ASAN_OPTIONS=detect_leaks=1:allocator_release_to_os_interval_ms=-1 \
  UBSAN_OPTIONS=print_stacktrace=1 \
    "$root/build/fuzz/fuzz/$target" -seed=1 -max_total_time=30 -timeout=1 \
    -rss_limit_mb=2048 -detect_leaks=1 -artifact_prefix="$fuzz_work/$target/findings/" \
    "$@" "$fuzz_work/$target/corpus" >"$fuzz_work/$target.log" 2>&1
}
declare -A fuzzer_pids
run_fuzzer vault_document_fuzzer -dict="$root/fuzz/vault_document.dict" &
fuzzer_pids[vault_document_fuzzer]=$!
run_fuzzer vault_file_fuzzer &
fuzzer_pids[vault_file_fuzzer]=$!
fuzz_failed=0
for target in vault_document_fuzzer vault_file_fuzzer; do
  if wait "${fuzzer_pids[$target]}"; then
    grep -h '^Done ' "$fuzz_work/$target.log" | sed "s/^/$target: /" >&2
  else
    rm -rf "$root/build/fuzz/findings/$target"
    mkdir -p "$root/build/fuzz/findings"
    cp -R "$fuzz_work/$target/findings" "$root/build/fuzz/findings/$target"
    echo "$target failed (inputs kept in build/fuzz/findings/$target):" >&2
    tail -n 80 "$fuzz_work/$target.log" >&2
    fuzz_failed=1
  fi
done
[ "$fuzz_failed" -eq 0 ] || exit 1
echo "fuzz: 2 passed, 0 failed"
