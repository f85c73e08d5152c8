#!/usr/bin/env bash
# Instruction counts of load, save and the bare chain, under callgrind: unlike
# times, they do not depend on what else the machine is doing, so they show
# how the work grows with the vault and how much of it is tessivar's own.
#   bash bench/instructions.sh [RECORDS...]     (default: 100000 1000000)
# Needs the vaults and programs of bench/run.sh (run it first, with at least
# these sizes). The four programs of one size run side by side; at 1,000,000
# records each takes 10 to 20 minutes. Profiles stay in
# build/bench/callgrind/ for callgrind_annotate.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$root/build/bench"
tessivar="$root/build/release/tessivar"
bare="$out/bare_chain"
digest="$(printf %s bench-password | openssl dgst -md5 | awk '{print toupper($2)}')"
command -v valgrind > /dev/null || { echo "valgrind is needed" >&2; exit 2; }

sizes=("$@")
[ "${#sizes[@]}" -gt 0 ] || sizes=(100000 1000000)

printf '| records | load | bare decrypt | save | bare encrypt | load ÷ bare decrypt | (save − load) ÷ bare encrypt |\n'
printf '|---:|---:|---:|---:|---:|---:|---:|\n'
for n in "${sizes[@]}"; do
  data="$out/data/$n"
  [ -f "$data/bench.dat" ] || { echo "no vault in $data: run bench/run.sh first" >&2; exit 2; }
  work="$out/callgrind/$n"
  rm -rf "$work"
  mkdir -p "$work/load" "$work/save"
  cp "$data/bench.dat" "$work/load/"
  cp "$data/bench.dat" "$work/save/"
  printf 'bench\nbench-password\n' > "$work/load.in"
  printf 'bench\nbench-password\n6\n' > "$work/save.in"
  grind() { valgrind --tool=callgrind --callgrind-out-file="$work/$1.out" "${@:2}" 2> "$work/$1.err"; }
  (cd "$work/load" && grind load "$tessivar" < ../load.in > /dev/null || true) &
  (cd "$work/save" && grind save "$tessivar" < ../save.in > /dev/null) &
  grind bare_dec "$bare" decrypt "$digest" "$data/bench.dat" &
  grind bare_enc "$bare" encrypt "$digest" "$data/doc.xml" "$work/bare.hex" &
  wait
  count() { sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/$1.err"; }
  python3 - "$n" "$(count load)" "$(count bare_dec)" "$(count save)" "$(count bare_enc)" <<'EOF'
import sys
n, load, dec, save, enc = map(int, sys.argv[1:])
print("| {:,} | {:,} | {:,} | {:,} | {:,} | {:.3f} | {:.3f} |".format(
    n, load, dec, save, enc, load / dec, (save - load) / enc))
EOF
done
