#!/usr/bin/env python3
"""Writes a vault of N records without any of tessivar's own code.

    make_vault.py N PASSWORD DOCUMENT VAULT [SEED]

DOCUMENT receives the plaintext vault document, VAULT the vault file: the
document encrypted by `openssl enc -aes-256-ecb` (PKCS #7 padding, key = the
32 ASCII characters of the uppercase hexadecimal MD5 of PASSWORD) and written
as uppercase hexadecimal without line ends. The records are drawn from a
seeded generator, so the same arguments always give the same bytes:

    name         10-30 bytes, unique (a running number ends every name)
    username      5-20 bytes
    password     12-24 bytes
    description   0-80 bytes, words and blanks

No value holds = " / < > or a NUL byte.
"""

import hashlib
import random
import subprocess
import sys

LETTERS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
DIGITS = "0123456789"
NAME_CHARS = LETTERS + DIGITS + " -_.&'"
USER_CHARS = LETTERS + DIGITS + "._-@"
PASSWORD_CHARS = LETTERS + DIGITS + "!#$%&()*+,-.:;?@[]^_{|}~"
WORDS = ("mail bank work home shop cloud server router backup forum wiki test "
         "old new primary spare shared family admin login account key token "
         "personal office travel school store game music video photo").split()

FORBIDDEN = set('="/<>\0')


class Pool:
    """Slices of one long random text: fast, and seeded like the rest."""

    def __init__(self, rng, alphabet, size=1 << 20):
        self.rng = rng
        self.text = "".join(rng.choices(alphabet, k=size))

    def take(self, length):
        at = self.rng.randrange(len(self.text) - length)
        return self.text[at:at + length]


def description(rng):
    length = rng.randint(0, 80)
    words = []
    size = 0
    while size < length:
        word = rng.choice(WORDS)
        words.append(word)
        size += len(word) + 1
    return " ".join(words)[:length]


def document(count, digest, seed):
    rng = random.Random(seed)
    names = Pool(rng, NAME_CHARS)
    users = Pool(rng, USER_CHARS)
    passwords = Pool(rng, PASSWORD_CHARS)
    parts = ['<Tessivar vaultPassword="', digest, '">']
    for i in range(count):
        suffix = "#%d" % i
        name = names.take(rng.randint(10, 30) - len(suffix)) + suffix
        fields = (name, users.take(rng.randint(5, 20)),
                  passwords.take(rng.randint(12, 24)), description(rng))
        assert not any(FORBIDDEN & set(f) for f in fields)
        parts.append('<Record name="%s" username="%s" password="%s" '
                     'description="%s"/>' % fields)
    parts.append("</Tessivar>")
    return "".join(parts).encode("ascii")


def main():
    if len(sys.argv) not in (5, 6):
        sys.exit(__doc__)
    count = int(sys.argv[1])
    password = sys.argv[2]
    doc_path, vault_path = sys.argv[3], sys.argv[4]
    seed = int(sys.argv[5]) if len(sys.argv) == 6 else 1

    digest = hashlib.md5(password.encode()).hexdigest().upper()
    doc = document(count, digest, seed)
    with open(doc_path, "wb") as out:
        out.write(doc)

    key = digest.encode("ascii").hex()
    cipher = subprocess.run(
        ["openssl", "enc", "-aes-256-ecb", "-nosalt", "-K", key, "-in", doc_path],
        check=True, stdout=subprocess.PIPE).stdout
    with open(vault_path, "wb") as out:
        out.write(cipher.hex().upper().encode("ascii"))


if __name__ == "__main__":
    main()
