#!/usr/bin/env bash
# Load and save benchmark: builds the release program and the bare cipher
# chain, then times both against vaults of 1,000 to 1,000,000 records
# (docs/benchmarks.md). Extra arguments go to bench/run.py, e.g.
#   bash bench/run.sh --sizes 1000,10000 --rounds 3
# Results: build/bench/results.md (report), build/bench/results.json (every
# run), build/bench/machine.txt. Vaults are kept in build/bench/data and
# made again only when make_vault.py changes; the largest size takes 1.5 GB
# of disk with its copies and outputs.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/common.sh"

install_missing g++ cmake make pkg-config libcrypto++-dev openssl xxd python3 time

out="$root/build/bench"
mkdir -p "$out"

build "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DTESSIVAR_WERROR=ON
# The bare chain, with the optimisation of the release build; the chain's
# work is done inside the Crypto++ library either way.
c++ -std=c++17 -O3 -DNDEBUG -Wall -Wextra "$root/bench/bare_chain.cpp" \
  $(pkg-config --cflags --libs libcrypto++) -o "$out/bare_chain"

{
  echo "date: $(date)"
  echo "nproc: $(nproc)"
  echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
  echo "memory: $(grep MemTotal /proc/meminfo | awk '{printf "%.1f GiB", $2 / 1048576}')"
  echo "kernel: $(uname -r)"
  echo "compiler: $(c++ --version | head -1)"
  echo "crypto++: $(pkg-config --modversion libcrypto++)"
  echo "openssl: $(openssl version)"
  echo "xxd: $(xxd -v 2>&1 | head -1)"
  echo "file system of the vaults: $(df -T "$out" | awk 'NR == 2 {print $2}')"
} | tee "$out/machine.txt"

python3 "$root/bench/run.py" --tessivar "$root/build/release/tessivar" \
  --bare "$out/bare_chain" --work "$out/data" \
  --out "$out/results.md" --json "$out/results.json" "$@"
