#!/usr/bin/env bash
# Writes the seed corpora of the fuzz targets into fuzz/corpus/ (committed;
# rerun by hand only when the seeds change). Documents carry the digest of
# the vault password "correct horse"; vault files are encrypted with openssl
# under the same digest, independently of the program's own cipher code.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
documents="$here/corpus/vault_document_fuzzer"
files="$here/corpus/vault_file_fuzzer"
mkdir -p "$documents" "$files"

digest=3CB4E732631F47E6EB961F34554B7CDE  # MD5 of "correct horse"
other=E8A3C3F2CA6A10C2A4A0B2C2E2C7EF0A   # some other digest
header="<Tessivar vaultPassword=\"$digest\">"
mail='<Record name="mail" username="alice" password="s3cret" description="Mail account"/>'
bank='<Record name="bank" username="alice.b" password="p4ss word" description=""/>'
git='<Record name="git" username="a" password="x" description="work & home"/>'

# hex_of TEXT: the hexadecimal codes of the bytes of TEXT, lower case.
hex_of() { printf %s "$1" | xxd -p -c 256 | tr -d '\n'; }

# encrypt DIGEST < document > file: AES-256-ECB, PKCS #7, key = the digest's
# 32 characters, written as uppercase hexadecimal without line ends.
encrypt() {
  openssl enc -aes-256-ecb -nosalt -K "$(hex_of "$1")" | xxd -p -u | tr -d '\n'
}

# seed NAME: the document on standard input becomes a document seed and, when
# encrypted, a vault file seed.
seed() {
  local document
  document="$(mktemp)"
  cat >"$document"
  cp "$document" "$documents/$1"
  encrypt "$digest" <"$document" >"$files/$1"
  rm -f "$document"
}

# Documents that the reader accepts.
printf '%s</Tessivar>' "$header" | seed valid-empty-vault
printf '%s%s%s%s</Tessivar>' "$header" "$mail" "$bank" "$git" | seed valid-three-records
printf '%s<Record name="" username="" password="" description=""/></Tessivar>' "$header" |
  seed valid-empty-values
printf '%s<Record name="a" id="7" username="b" password="c" kind="x" description="d"/></Tessivar>' \
  "$header" | seed valid-extra-attributes
printf '%s%s%s' "$header" "$mail" "$bank" | seed valid-no-closing-tag
printf '%s%s</Tessivar>\ntrailing text >\n' "$header" "$mail" | seed valid-trailing-text
printf '%s%s%s</Tessivar>' "$header" "$mail" "$mail" | seed valid-duplicate-names
printf '%s<Record name="caf\xc3\xa9 {x}" username="o'"'"'brien" password="a\\b;c" description="a>b & c"/></Tessivar>' \
  "$header" | seed valid-unusual-values
printf '%s\n  %s\n  %s\n</Tessivar>\n' "$header" "$mail" "$git" | seed valid-line-breaks

# Documents that the reader refuses.
printf '' | seed refused-empty
printf '%s</Tessivar>' "$mail" | seed refused-no-header
printf '<Tessivar vaultPassword="%s">%s</Tessivar>' "$other" "$mail" | seed refused-other-digest
printf '<Tessivar vaultPassword="%s">%s</Tessivar>' "${digest,,}" "$mail" |
  seed refused-lower-case-digest
printf '<Tessivar vaultPassword="%s>%s</Tessivar>' "$digest" "$mail" |
  seed refused-digest-without-quote
printf '<Tessivar vaultPassword="%s' "$digest" | seed refused-header-without-end
printf '<?xml version="1.0"?>%s</Tessivar>' "$header" | seed refused-gt-before-header
printf '%s<Record name="a" username="b" password="c" description="d"' "$header" |
  seed refused-record-without-end
printf '%s/>%s</Tessivar>' "$header" "$mail" | seed refused-end-before-record
printf '%s%s/>%s</Tessivar>' "$header" "$mail" "$bank" | seed refused-stray-end-between
printf '%s%s/></Tessivar>' "$header" "$mail" | seed refused-stray-end-after-last
printf '%s%s<Rxcord name="a" username="b" password="c" description="d"/></Tessivar>' \
  "$header" "$mail" | seed refused-damaged-last-record
printf '%s<Record name="a" <Record name="b" username="c" password="d" description="e"/></Tessivar>' \
  "$header" | seed refused-second-record-in-element
printf '%s<Record name="a" username="b" password="c"/></Tessivar>' "$header" |
  seed refused-missing-description
printf '%s<Record name="a" password="c" description="d"/></Tessivar>' "$header" |
  seed refused-missing-username
printf '%s<Record username="b" name="a" password="c" description="d"/></Tessivar>' "$header" |
  seed refused-attributes-out-of-order
printf '%s<Record name="a" username="b" password="c" description="d/></Tessivar>' "$header" |
  seed refused-value-without-quote
printf '%s<Record/></Tessivar>' "$header" | seed refused-short-element
printf '%s<Record name="a\0b" username="b" password="c" description="d"/></Tessivar>' "$header" |
  seed refused-nul-byte
printf '%s%s<Record name="bank" user' "$header" "$mail" | seed refused-cut-in-element

# Vault files damaged or written differently, on top of the encrypted seeds.
good="$(printf '%s%s%s%s</Tessivar>' "$header" "$mail" "$bank" "$git" | encrypt "$digest")"
printf '%s%s%s%s</Tessivar>' "$header" "$mail" "$bank" "$git" | encrypt "$other" \
  >"$files/refused-other-password"
printf '%s' "${good,,}" >"$files/valid-lower-case-hex"
printf '%s' "$good" | fold -w 64 | sed 's/^/ /' >"$files/valid-blanks-and-line-ends"
printf '%sA' "$good" >"$files/valid-lone-last-digit"
printf '%s\n' "$good" >"$files/valid-line-end"
printf '%s' "${good:0:31}" >"$files/refused-15-bytes-and-a-digit"
printf '%s' "${good:0:48}" >"$files/refused-24-bytes"
printf '%s' "${good:0:$((${#good} - 32))}" >"$files/refused-last-block-missing"
printf '%s%s' "$good" "${good:0:32}" >"$files/refused-block-appended"
printf '%s\0%s' "${good:0:64}" "${good:64}" >"$files/refused-nul-in-text"
printf 'no hexadecimal here!' >"$files/refused-no-digits"
: >"$files/refused-empty-text"
