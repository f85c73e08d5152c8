#!/usr/bin/env bash
# Runs one end-to-end scenario of the tessivar program.
#
#   run_scenario.sh PROGRAM SCENARIO_DIR NAME
#
# The program runs in a fresh scratch directory made by mktemp -d, with
# SCENARIO_DIR/NAME.in as its standard input. The run passes when
#   - its standard output equals NAME.out byte for byte (after the screen
#     macros below are expanded),
#   - its exit status is the one that NAME.conf names,
#   - nothing was written to standard error,
#   - the vault file is left as NAME.conf says, and no other file appeared.
#
# NAME.out holds the screen line by line; every line, the last one included,
# stands for its text followed by one newline. Since input is not echoed, a
# prompt line holds the prompt's text alone. Two lines are macros:
#   @BANNER  the five lines of the banner box
#   @MENU    the banner box, an empty line, the six menu lines, an empty line
#            and the option prompt
#
# NAME.conf is sourced by bash and may set:
#   user=NAME             vault username; the vault file is "NAME.dat"
#   status=N              expected exit status (default 0)
#   vault=KIND            what is left in "$user.dat" after the run:
#                           absent     no such file (default)
#                           unchanged  exactly as before the run
#                           directory  still an empty directory
#                           document   a vault file that decrypts, under the
#                                      key of $password, to NAME.end.doc
#   password=PW           the vault password for vault=document
#   start_password=PW     with NAME.start.doc: encrypt that document under PW
#                         into "$user.dat" before the run
# and may define the functions
#   setup                 runs in the scratch directory before the program
#                         (run_program and write_vault are at hand)
#   input                 writes the standard input, instead of NAME.in
#
# A *.doc file holds a vault document; its line ends are not part of it (the
# document has none), so records may stand on lines of their own.
#
# The vault file is checked independently of the program: its digest is the
# uppercase hexadecimal MD5 of the password, the AES-256 key is the 32 ASCII
# characters of that digest, and the file is the uppercase hexadecimal text of
# the AES-256-ECB ciphertext (PKCS #7 padding) of the document.

set -u
export LC_ALL=C

if [ $# -ne 3 ]; then
  echo "usage: $0 PROGRAM SCENARIO_DIR NAME" >&2
  exit 2
fi
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
scenarios=$(cd "$2" && pwd)
name=$3
screens=$(cd "$(dirname "${BASH_SOURCE[0]}")/screens" && pwd)
run_timeout=30

for tool in openssl xxd cmp diff timeout; do
  if ! command -v "$tool" > /dev/null; then
    echo "FAIL: the tool '$tool' is needed by the end-to-end tests" >&2
    exit 1
  fi
done
if [ ! -x "$program" ]; then
  echo "FAIL: no program at $program" >&2
  exit 1
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tessivar-e2e.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
work=$scratch/work
mkdir "$work"

failed=0
fail() {
  echo "FAIL [$name]: $*" >&2
  failed=1
}

# Uppercase hexadecimal MD5 of a password.
digest() {
  printf %s "$1" | openssl dgst -md5 -r | cut -c1-32 | tr a-f A-F
}

# The AES key for a password, as 64 hexadecimal digits for openssl -K: the
# bytes of the 32 digest characters themselves.
key_hex() {
  printf %s "$(digest "$1")" | xxd -p | tr -d '\n'
}

# A document file without its line ends.
document() {
  tr -d '\n' < "$1"
}

# write_vault FILE PASSWORD DOCFILE: encrypts a document into a vault file.
write_vault() {
  document "$3" | openssl enc -aes-256-ecb -K "$(key_hex "$2")" |
    xxd -p -u | tr -d '\n' > "$1"
}

# run_program < INPUT: a run of the program in the scratch directory that
# prepares a later one; it must end with status 0 and no standard error.
run_program() {
  local rc
  timeout "$run_timeout" "$program" > "$scratch/setup.out" 2> "$scratch/setup.err"
  rc=$?
  if [ "$rc" -ne 0 ] || [ -s "$scratch/setup.err" ]; then
    fail "a preparing run ended with status $rc (expected 0)"
    cat "$scratch/setup.err" >&2
    return 1
  fi
}

# Expands the screen macros of an expected transcript.
expand_transcript() {
  local line
  while IFS= read -r line || [ -n "$line" ]; do
    case "$line" in
      @BANNER) cat "$screens/banner.txt" ;;
      @MENU) cat "$screens/banner.txt" "$screens/menu.txt" ;;
      *) printf '%s\n' "$line" ;;
    esac
  done < "$1"
}

# The scenario.
user=
status=0
vault=absent
password=
start_password=
conf=$scenarios/$name.conf
if [ ! -f "$scenarios/$name.out" ]; then
  echo "FAIL: no transcript $scenarios/$name.out" >&2
  exit 1
fi
if [ -f "$conf" ]; then
  # shellcheck source=/dev/null
  source "$conf"
fi
if [ -z "$user" ]; then
  echo "FAIL [$name]: $conf sets no user" >&2
  exit 1
fi
vault_file=$user.dat

cd "$work" || exit 1
if [ -f "$scenarios/$name.start.doc" ]; then
  write_vault "$vault_file" "$start_password" "$scenarios/$name.start.doc"
fi
if declare -F setup > /dev/null; then
  setup || fail "the scenario's setup failed"
fi
[ "$failed" -eq 0 ] || exit 1

ls -A | sort > "$scratch/before.list"
if [ -f "$vault_file" ]; then
  cp -p "$vault_file" "$scratch/before.dat"
fi

if declare -F input > /dev/null; then
  input > "$scratch/stdin"
else
  cp "$scenarios/$name.in" "$scratch/stdin"
fi

timeout "$run_timeout" "$program" < "$scratch/stdin" > "$scratch/stdout" 2> "$scratch/stderr"
rc=$?

# Standard output.
expand_transcript "$scenarios/$name.out" > "$scratch/expected"
if ! cmp -s "$scratch/expected" "$scratch/stdout"; then
  fail "standard output differs from $name.out (cat -A view, - expected, + actual):"
  diff -u --label expected --label actual \
    <(cat -A "$scratch/expected") <(cat -A "$scratch/stdout") | head -n 200 >&2
fi

# Exit status and standard error.
if [ "$rc" -eq 124 ]; then
  fail "the program did not end within $run_timeout seconds"
elif [ "$rc" -ne "$status" ]; then
  fail "exit status $rc, expected $status"
fi
if [ -s "$scratch/stderr" ]; then
  fail "standard error is not empty:"
  head -c 4000 "$scratch/stderr" >&2
fi

# The vault file.
case "$vault" in
  absent)
    if [ -e "$vault_file" ]; then
      fail "'$vault_file' exists, but no vault file should have been written"
    fi
    ;;
  unchanged)
    if [ -f "$scratch/before.dat" ]; then
      if [ ! -f "$vault_file" ] || ! cmp -s "$scratch/before.dat" "$vault_file"; then
        fail "'$vault_file' was changed"
      fi
    elif [ -e "$vault_file" ]; then
      fail "'$vault_file' was created"
    fi
    ;;
  directory)
    if [ ! -d "$vault_file" ] || [ -n "$(ls -A "$vault_file")" ]; then
      fail "'$vault_file' is no longer an empty directory"
    fi
    ;;
  document)
    if [ ! -f "$vault_file" ]; then
      fail "no vault file '$vault_file' was written"
    else
      size=$(wc -c < "$vault_file")
      if [ -n "$(tr -d '0-9A-F' < "$vault_file" | head -c 1)" ]; then
        fail "'$vault_file' holds other characters than 0-9 and A-F"
      elif [ "$size" -eq 0 ] || [ $((size % 32)) -ne 0 ]; then
        fail "'$vault_file' has $size characters, not a positive multiple of 32"
      fi
      document "$scenarios/$name.end.doc" > "$scratch/expected.doc"
      if ! xxd -r -p "$vault_file" |
          openssl enc -d -aes-256-ecb -K "$(key_hex "$password")" \
            > "$scratch/actual.doc" 2> "$scratch/openssl.err"; then
        fail "'$vault_file' does not decrypt under the key of the password '$password'"
      elif ! cmp -s "$scratch/expected.doc" "$scratch/actual.doc"; then
        fail "the vault document differs from $name.end.doc:"
        { echo "expected:"; cat -A "$scratch/expected.doc"; echo
          echo "actual:"; cat -A "$scratch/actual.doc"; echo; } >&2
      fi
    fi
    ;;
  *)
    fail "unknown vault kind '$vault' in $conf"
    ;;
esac

# No other file may appear (a temporary file of the save, for instance).
{
  cat "$scratch/before.list"
  if [ "$vault" = document ]; then
    echo "$vault_file"
  fi
} | sort -u > "$scratch/expected.list"
ls -A | sort > "$scratch/after.list"
if ! cmp -s "$scratch/expected.list" "$scratch/after.list"; then
  fail "the directory holds other files than expected:"
  diff --label expected --label actual "$scratch/expected.list" "$scratch/after.list" >&2
fi

if [ "$failed" -ne 0 ]; then
  exit 1
fi
echo "ok [$name]"
