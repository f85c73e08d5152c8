#!/usr/bin/env python3
"""Times loading and saving of vaults of growing size, as whole processes.

    run.py --tessivar PATH --bare PATH [--work DIR] [--sizes N,N,...]
           [--rounds N] [--repeats N,N,...] [--out FILE] [--json FILE]

For every size N it makes (once, and keeps for later runs) a vault of N
records with make_vault.py. Then, round after round, it times these runs on
the same bytes, every size and every variant in turn, so that a burst of load
on a shared machine falls on all of them alike; ratios are taken within a
round (paired), then their median over the rounds:

    load       tessivar: login, the first menu, end of input (exit 1)
    bare dec   bare_chain decrypt: the vault file through the decryption chain
    ossl dec   xxd -r -p | openssl enc -d -aes-256-ecb (output dropped)
    save       tessivar: login, option 6 (exit 0): a load, then a save
    bare enc   bare_chain encrypt: the document through the encryption chain,
               the text written to a file
    ossl enc   openssl enc -aes-256-ecb | xxd -p -u -c 0 | tr -d '\\n' > file

Each process is timed from its start to its reaping (wall clock), together
with its CPU time (user + system, its children included, from wait4(2)) and
its peak resident memory (from /usr/bin/time). Before the timed runs every variant runs
once untimed and its result is checked byte for byte: the saved vault file
and both encryptions must equal the vault file, both decryptions the
document.
"""

import argparse
import hashlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
USERNAME = "bench"
PASSWORD = "bench-password"
SEED = 1
DIGEST = hashlib.md5(PASSWORD.encode()).hexdigest().upper()
KEY_HEX = DIGEST.encode("ascii").hex()
LOADED = b'Existing tessivar file "bench.dat" was loaded successfully.'
SAVED = b'Tessivar file "bench.dat" was saved successfully.'
VARIANTS = ("load", "bare_dec", "ossl_dec", "save", "bare_enc", "ossl_enc")


def make_vault(size_dir, count):
    """The document and the vault file of `count` records, made once."""
    doc = os.path.join(size_dir, "doc.xml")
    vault = os.path.join(size_dir, "bench.dat")
    stamp_path = os.path.join(size_dir, "stamp")
    with open(os.path.join(HERE, "make_vault.py"), "rb") as f:
        stamp = "%d %s %d %s\n" % (count, PASSWORD, SEED,
                                   hashlib.sha256(f.read()).hexdigest())
    if os.path.exists(stamp_path) and open(stamp_path).read() == stamp:
        return doc, vault
    os.makedirs(size_dir, exist_ok=True)
    print("  generating %d records" % count, file=sys.stderr)
    subprocess.run([sys.executable, os.path.join(HERE, "make_vault.py"),
                    str(count), PASSWORD, doc, vault, str(SEED)], check=True)
    with open(stamp_path, "w") as f:
        f.write(stamp)
    return doc, vault


def run(argv, cwd, stdin_path=None, capture=False):
    """Runs one process; gives (exit status, wall s, cpu s, peak KiB, stdout).

    The peak comes from /usr/bin/time, not from this script's own wait4:
    Linux carries a process's peak over exec(), so a child forked from this
    script would report at least the script's own size.
    """
    rss_path = os.path.join(cwd, ".peak-rss")
    timed = ["/usr/bin/time", "-q", "-f", "%M", "-o", rss_path] + argv
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    stdout = subprocess.PIPE if capture else subprocess.DEVNULL
    try:
        start = time.perf_counter()
        child = subprocess.Popen(timed, cwd=cwd, stdin=stdin, stdout=stdout)
        out = child.stdout.read() if capture else b""
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
    finally:
        if stdin_path:
            stdin.close()
    child.returncode = os.waitstatus_to_exitcode(status)
    if capture:
        child.stdout.close()
    with open(rss_path) as f:
        rss = int(f.read().split()[-1])
    os.remove(rss_path)
    cpu = usage.ru_utime + usage.ru_stime
    return child.returncode, wall, cpu, rss, out


def same_file(a, b):
    if os.path.getsize(a) != os.path.getsize(b):
        return False
    return subprocess.run(["cmp", "-s", a, b]).returncode == 0


class Size:
    """The runs of one vault size, in their own directory."""

    def __init__(self, work, count, tessivar, bare):
        self.count = count
        self.dir = os.path.join(work, str(count))
        self.doc, self.vault = make_vault(self.dir, count)
        self.file_size = os.path.getsize(self.vault)
        self.doc_size = os.path.getsize(self.doc)
        for sub in ("load", "save", "out"):
            os.makedirs(os.path.join(self.dir, sub), exist_ok=True)
        shutil.copyfile(self.vault, os.path.join(self.dir, "load", "bench.dat"))
        shutil.copyfile(self.vault, os.path.join(self.dir, "save", "bench.dat"))
        self.load_in = os.path.join(self.dir, "load.in")
        self.save_in = os.path.join(self.dir, "save.in")
        with open(self.load_in, "w") as f:
            f.write("%s\n%s\n" % (USERNAME, PASSWORD))
        with open(self.save_in, "w") as f:
            f.write("%s\n%s\n6\n" % (USERNAME, PASSWORD))
        self.out = os.path.join(self.dir, "out")
        self.commands = {
            "load": ([tessivar], os.path.join(self.dir, "load"), self.load_in),
            "save": ([tessivar], os.path.join(self.dir, "save"), self.save_in),
            "bare_dec": ([bare, "decrypt", DIGEST, self.vault], self.dir, None),
            "bare_enc": ([bare, "encrypt", DIGEST, self.doc,
                          os.path.join(self.out, "bare.hex")], self.dir, None),
            "ossl_dec": (["bash", "-c",
                          "set -o pipefail; xxd -r -p bench.dat | "
                          "openssl enc -d -aes-256-ecb -K %s > /dev/null" % KEY_HEX],
                         self.dir, None),
            "ossl_enc": (["bash", "-c",
                          "set -o pipefail; openssl enc -aes-256-ecb -K %s -in doc.xml | "
                          "xxd -p -u -c 0 | tr -d '\\n' > out/openssl.hex" % KEY_HEX],
                         self.dir, None),
        }
        # Per variant, one entry per round: the round's median and its runs.
        self.rounds = {v: [] for v in VARIANTS}

    def expected_status(self, variant):
        # At the end of input after the login tessivar ends with status 1.
        return 1 if variant == "load" else 0

    def check(self):
        """One untimed run of each variant, its result compared byte for byte."""
        problems = []
        argv, cwd, stdin = self.commands["load"]
        status, _, _, _, out = run(argv, cwd, stdin, capture=True)
        if status != 1 or LOADED not in out:
            problems.append("load: status %d, no load message" % status)
        argv, cwd, stdin = self.commands["save"]
        status, _, _, _, out = run(argv, cwd, stdin, capture=True)
        if status != 0 or SAVED not in out:
            problems.append("save: status %d, no save message" % status)
        if not same_file(os.path.join(cwd, "bench.dat"), self.vault):
            problems.append("save: the saved file differs from the vault file")
        bare_doc = os.path.join(self.out, "bare.xml")
        if run([self.commands["bare_dec"][0][0], "decrypt", DIGEST, self.vault,
                bare_doc], self.dir)[0] != 0 or not same_file(bare_doc, self.doc):
            problems.append("bare_dec: the plaintext differs from the document")
        os.remove(bare_doc)
        ossl_doc = os.path.join(self.out, "openssl.xml")
        if subprocess.run(["bash", "-c",
                           "set -o pipefail; xxd -r -p bench.dat | openssl enc -d "
                           "-aes-256-ecb -K %s > %s" % (KEY_HEX, ossl_doc)],
                          cwd=self.dir).returncode != 0 or not same_file(ossl_doc, self.doc):
            problems.append("ossl_dec: the plaintext differs from the document")
        os.remove(ossl_doc)
        for variant, name in (("bare_enc", "bare.hex"), ("ossl_enc", "openssl.hex")):
            argv, cwd, stdin = self.commands[variant]
            if run(argv, cwd, stdin)[0] != 0 or not same_file(
                    os.path.join(self.out, name), self.vault):
                problems.append("%s: the text differs from the vault file" % variant)
        return problems

    def time_round(self, repeats):
        """Runs every variant `repeats` times, in turn; keeps the round's median."""
        runs = {v: [] for v in VARIANTS}
        for _ in range(repeats):
            for variant in VARIANTS:
                argv, cwd, stdin = self.commands[variant]
                status, wall, cpu, rss, _ = run(argv, cwd, stdin)
                if status != self.expected_status(variant):
                    sys.exit("%d records, %s: exit status %d" % (self.count, variant, status))
                runs[variant].append({"wall": wall, "cpu": cpu, "rss_kib": rss})
        for variant in VARIANTS:
            self.rounds[variant].append({
                "wall": statistics.median(r["wall"] for r in runs[variant]),
                "cpu": statistics.median(r["cpu"] for r in runs[variant]),
                "rss_kib": max(r["rss_kib"] for r in runs[variant]),
                "runs": runs[variant]})

    def values(self, variant, key):
        return [r[key] for r in self.rounds[variant]]

    def median(self, variant, key="wall"):
        return statistics.median(self.values(variant, key))

    def peak(self, variant):
        return max(self.values(variant, "rss_kib"))

    def spread(self, variant, key):
        values = self.values(variant, key)
        return max(values) / min(values)

    def ratios(self):
        """Per round: load ÷ bare dec, (save − load) ÷ bare enc, save ÷ both."""
        out = []
        for i in range(len(self.rounds["load"])):
            t = {v: self.rounds[v][i]["wall"] for v in VARIANTS}
            out.append((t["load"] / t["bare_dec"],
                        (t["save"] - t["load"]) / t["bare_enc"],
                        t["save"] / (t["bare_dec"] + t["bare_enc"])))
        return out


def baseline(work, tessivar):
    """Peak memory of load and save of a new, empty vault: what every run
    holds before it holds any record (program, C++ runtime, Crypto++)."""
    where = os.path.join(work, "empty")
    shutil.rmtree(where, ignore_errors=True)
    os.makedirs(where)
    for name, lines in (("load", "%s\n%s\n"), ("save", "%s\n%s\n6\n")):
        with open(os.path.join(where, name + ".in"), "w") as f:
            f.write(lines % (USERNAME, PASSWORD))
    peaks = {"load": 0, "save": 0}
    for _ in range(3):
        for name in ("load", "save"):
            path = os.path.join(where, "bench.dat")
            if os.path.exists(path):
                os.remove(path)
            status, _, _, rss, _ = run([tessivar], where, os.path.join(where, name + ".in"))
            if status != (1 if name == "load" else 0):
                sys.exit("empty vault, %s: exit status %d" % (name, status))
            peaks[name] = max(peaks[name], rss)
    return peaks


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def seconds(value):
    if value < 0.1:
        return "%.1f ms" % (value * 1000)
    return "%.2f s" % value


def mib(kib):
    return "%.1f MiB" % (kib / 1024)


def size_text(nbytes):
    if nbytes < 1 << 20:
        return "%.1f KiB" % (nbytes / 1024)
    return "%.1f MiB" % (nbytes / (1 << 20))


def spread_text(values):
    return "%.2f (%.2f–%.2f)" % (statistics.median(values), min(values), max(values))


def report(sizes, rounds, repeats, started, load_before, load_after, base):
    lines = []
    add = lines.append
    add("Run of %s; load average %s before, %s after. %d rounds; in each round "
        "every variant ran %s times per size (1,000 records first), and the "
        "round keeps its median. Times below are medians over the rounds."
        % (started, load_before, load_after, rounds,
           "/".join(map(str, repeats))))
    add("")
    for key, title in (("wall", "Wall-clock time"), ("cpu", "CPU time (user + system)")):
        add("%s:" % title)
        add("")
        add("| records | file size | load | bare decrypt | openssl+xxd decrypt "
            "| save | bare encrypt | openssl+xxd encrypt |")
        add("|---:|---:|---:|---:|---:|---:|---:|---:|")
        for s in sizes:
            add("| %s | %s | %s |" % ("{:,}".format(s.count), size_text(s.file_size),
                                       " | ".join(seconds(s.median(v, key)) for v in VARIANTS)))
        add("")
    add("Peak resident memory (largest of all runs) against the vault file's size; "
        "a new, empty vault peaks at %s (load) and %s (save), and the last two "
        "columns count only what lies above that:" % (mib(base["load"]), mib(base["save"])))
    add("")
    add("| records | file size | load | save | load ÷ file | save ÷ file "
        "| bare decrypt | bare encrypt | load above empty ÷ file "
        "| save above empty ÷ file |")
    add("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for s in sizes:
        peak = {v: s.peak(v) for v in VARIANTS}
        add("| %s | %s | %s | %s | %.2f | %.2f | %s | %s | %.2f | %.2f |" % (
            "{:,}".format(s.count), size_text(s.file_size), mib(peak["load"]),
            mib(peak["save"]), peak["load"] * 1024 / s.file_size,
            peak["save"] * 1024 / s.file_size, mib(peak["bare_dec"]),
            mib(peak["bare_enc"]),
            (peak["load"] - base["load"]) * 1024 / s.file_size,
            (peak["save"] - base["save"]) * 1024 / s.file_size))
    add("")
    add("Ratios of wall-clock times taken within each round, median (lowest–highest "
        "round). The save run loads the vault first, so its own part is "
        "save − load, set against bare encrypt; the whole save run is set against "
        "bare decrypt + bare encrypt:")
    add("")
    add("| records | load ÷ bare decrypt | (save − load) ÷ bare encrypt "
        "| save ÷ (bare decrypt + bare encrypt) |")
    add("|---:|---:|---:|---:|")
    for s in sizes:
        per_round = s.ratios()
        add("| %s | %s |" % ("{:,}".format(s.count), " | ".join(
            spread_text([r[i] for r in per_round]) for i in range(3))))
    add("")
    add("Growth from one size to the next (ten times as many records): wall-clock "
        "time of the larger ÷ that of the smaller, within each round, median "
        "(lowest–highest round):")
    add("")
    add("| records | load | save | bare decrypt | bare encrypt |")
    add("|---:|---:|---:|---:|---:|")
    for small, big in zip(sizes, sizes[1:]):
        cells = []
        for v in ("load", "save", "bare_dec", "bare_enc"):
            cells.append(spread_text([b / a for a, b in zip(small.values(v, "wall"),
                                                            big.values(v, "wall"))]))
        add("| %s → %s | %s |" % ("{:,}".format(small.count), "{:,}".format(big.count),
                                   " | ".join(cells)))
    add("")
    add("Spread of the rounds, slowest ÷ fastest (wall / CPU):")
    add("")
    add("| records | %s |" % " | ".join(VARIANTS))
    add("|---:|%s" % ("---:|" * len(VARIANTS)))
    for s in sizes:
        add("| %s | %s |" % ("{:,}".format(s.count), " | ".join(
            "%.2f / %.2f" % (s.spread(v, "wall"), s.spread(v, "cpu")) for v in VARIANTS)))
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tessivar", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--work", default=os.path.join(HERE, "..", "build", "bench", "data"))
    parser.add_argument("--sizes", default="1000,10000,100000,1000000")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--repeats", default="5,3,1,1",
                        help="runs of each variant per round, one number or one per size")
    parser.add_argument("--out", help="also write the report here")
    parser.add_argument("--json", help="write every measurement here")
    args = parser.parse_args()

    counts = [int(n) for n in args.sizes.split(",")]
    repeats = [int(n) for n in args.repeats.split(",")]
    if len(repeats) == 1:
        repeats = repeats * len(counts)
    if len(repeats) != len(counts):
        sys.exit("--repeats: one number, or one per size")
    tessivar = os.path.abspath(args.tessivar)
    bare = os.path.abspath(args.bare)
    work = os.path.abspath(args.work)

    sizes = []
    for count in counts:
        print("%d records: making and checking" % count, file=sys.stderr)
        size = Size(work, count, tessivar, bare)
        problems = size.check()
        if problems:
            sys.exit("%d records: %s" % (count, "; ".join(problems)))
        sizes.append(size)

    base = baseline(work, tessivar)
    started = time.strftime("%Y-%m-%d %H:%M:%S %Z")
    load_before = loadavg()
    for i in range(args.rounds):
        for size, n in zip(sizes, repeats):
            size.time_round(n)
            print("round %d/%d, %d records: %s" % (
                i + 1, args.rounds, size.count, ", ".join(
                    "%s %s" % (v, seconds(size.rounds[v][-1]["wall"])) for v in VARIANTS)),
                file=sys.stderr)
    text = report(sizes, args.rounds, repeats, started, load_before, loadavg(), base)
    sys.stdout.write(text)
    if args.out:
        with open(args.out, "w") as f:
            f.write(text)
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"started": started, "rounds": args.rounds, "repeats": repeats,
                       "empty_vault_peak_kib": base,
                       "sizes": [{"records": s.count, "file_bytes": s.file_size,
                                  "document_bytes": s.doc_size, "rounds": s.rounds}
                                 for s in sizes]}, f, indent=1)


if __name__ == "__main__":
    main()
