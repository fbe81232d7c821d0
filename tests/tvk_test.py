#!/usr/bin/env python3
"""tvk as the tools around a compressor use it: tar, logrotate, pipes, terminals, and the
habits of gzip users, run on the built programs.

    tvk_test.py BUILD_DIR SOURCE_DIR [TEST CLASS...]
"""
import os
import pty
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = os.path.abspath(sys.argv[1])
SOURCE = os.path.abspath(sys.argv[2])
TVK = os.path.join(BUILD, "tvk")
TAVIK = os.path.join(BUILD, "tavik")
ENV = dict(os.environ, PATH=BUILD + os.pathsep + os.environ.get("PATH", ""), LC_ALL="C")


def run(args, stdin=b"", cwd=None, **kwargs):
    """(exit status, standard output, standard error as text)."""
    done = subprocess.run(args, input=stdin, capture_output=True, cwd=cwd, env=ENV, timeout=120,
                          **kwargs)
    return done.returncode, done.stdout, done.stderr.decode(errors="replace")


def sample(size, seed=1):
    """Text-like bytes with repeats, so that they compress; different seeds differ."""
    words = [b"tavik", b"tar", b"log", b"rotate", b"%d" % seed, b"\n", b"the", b"data"]
    out = bytearray()
    state = seed
    while len(out) < size:
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        out += words[state % len(words)] + b" "
    return bytes(out[:size])


def in_terminal(args, cwd, stdin_tty, stdout_tty, stderr_tty=False, stdin=None):
    """Runs with the chosen standard streams on a pseudo-terminal; the others are files.
    Returns (exit status, bytes the terminal got, standard output file, standard error file)."""
    master, slave = pty.openpty()
    files = {}
    streams = []
    for name, tty in (("stdin", stdin_tty), ("stdout", stdout_tty), ("stderr", stderr_tty)):
        if tty:
            streams.append(slave)
        else:
            path = os.path.join(cwd, "pty." + name)
            if name == "stdin":
                with open(path, "wb") as f:
                    f.write(stdin or b"")
            files[name] = open(path, "rb" if name == "stdin" else "w+b")
            streams.append(files[name])
    process = subprocess.Popen(args, stdin=streams[0], stdout=streams[1], stderr=streams[2],
                               cwd=cwd, env=ENV)
    os.close(slave)
    seen = b""
    while True:
        try:
            part = os.read(master, 65536)
        except OSError:  # the terminal's last user has closed it
            break
        if not part:
            break
        seen += part
    status = process.wait(timeout=120)
    os.close(master)
    results = []
    for name in ("stdout", "stderr"):
        if name in files:
            files[name].seek(0)
            results.append(files[name].read())
        else:
            results.append(b"")
    for f in files.values():
        f.close()
    return status, seen, results[0], results[1].decode(errors="replace")


class Scratch(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tvk-test-", dir=BUILD)
        os.chmod(self.dir, 0o755)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def listing(self):
        return sorted(n for n in os.listdir(self.dir) if not n.startswith("pty."))


class Tools(Scratch):
    def test_tar_creates_lists_and_extracts_through_files_and_pipes(self):
        tree = os.path.join(self.dir, "tree")
        os.makedirs(os.path.join(tree, "sub"))
        self.write("tree/sub/big", sample(5 << 20))  # more than one block
        self.write("tree/small", b"small\n")
        self.assertEqual(run(["tar", "-I", "tvk", "-cf", "t.tar.tvk", "tree"], cwd=self.dir)[0], 0)
        status, out, err = run(["tar", "-I", "tvk", "-tf", "t.tar.tvk"], cwd=self.dir)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(sorted(out.decode().split()),
                         ["tree/", "tree/small", "tree/sub/", "tree/sub/big"])
        os.mkdir(self.path("x"))
        self.assertEqual(run(["tar", "-I", "tvk", "-xf", "../t.tar.tvk"], cwd=self.path("x"))[0], 0)
        self.assertEqual(run(["diff", "-r", "tree", "x/tree"], cwd=self.dir)[0], 0)
        # Through pipes: tar | tvk > file, tvk -dc file | tar -x.
        self.assertEqual(run(["sh", "-c", "tar -cf - tree | tvk -6 > p.tvk"], cwd=self.dir)[0], 0)
        os.mkdir(self.path("y"))
        self.assertEqual(run(["sh", "-c", "tvk -dc ../p.tvk | tar -xf -"], cwd=self.path("y"))[0], 0)
        self.assertEqual(run(["diff", "-r", "tree", "y/tree"], cwd=self.dir)[0], 0)
        # tar names the archive's suffix itself for -a: here through -I with options.
        self.assertEqual(run(["tar", "-I", "tvk -9 -T2", "-cf", "o.tvk", "tree"], cwd=self.dir)[0], 0)
        self.assertEqual(run(["tar", "-I", "tvk", "-tf", "o.tvk"], cwd=self.dir)[0], 0)

    def test_logrotate_compresses_rotated_logs(self):
        logrotate = shutil.which("logrotate") or shutil.which("/usr/sbin/logrotate")
        if logrotate is None:
            self.skipTest("logrotate not installed (Debian: apt-get install logrotate)")
        os.mkdir(self.path("log"), 0o755)
        first, second = sample(100000, 2), sample(50000, 3)
        self.write("log/app.log", first)
        config = self.write("rotate.conf", (
            "%s/log/app.log {\n  rotate 3\n  compress\n  compresscmd %s\n"
            "  uncompresscmd %s\n  compressext .tvk\n  compressoptions -3\n}\n"
            % (self.dir, TVK, os.path.join(BUILD, "untvk"))).encode())
        os.chmod(config, 0o644)
        rotate = [logrotate, "-f", "-s", self.path("state"), config]
        self.assertEqual(run(rotate)[0], 0)
        self.write("log/app.log", second)
        self.assertEqual(run(rotate)[0], 0)
        self.assertEqual(sorted(os.listdir(self.path("log"))), ["app.log.1.tvk", "app.log.2.tvk"])
        for name, data in (("log/app.log.2.tvk", first), ("log/app.log.1.tvk", second)):
            status, out, _ = run(["tvkcat", self.path(name)])
            self.assertEqual((status, out), (0, data))

    def test_file_names_the_format(self):
        self.write("a", sample(3000))
        run([TVK, "a"], cwd=self.dir)
        run([TAVIK, "e", "-si", "a", "a.tk"], cwd=self.dir)
        magic = os.path.join(SOURCE, "doc", "tavik.magic")
        status, out, _ = run(["file", "-m", magic, "a.tvk", "a.tk", "a"], cwd=self.dir)
        lines = out.decode().splitlines()
        self.assertEqual(status, 0)
        self.assertIn("tavik compressed data (block container, version 2)", lines[0])
        self.assertIn("tavik compressed data (single stream)", lines[1])
        self.assertNotIn("tavik", lines[2])


class SameFiles(Scratch):
    def test_bytes_of_tavik_e_and_both_ways_restored(self):
        data = sample(9 << 20, 4)  # three blocks
        self.write("f", data)
        _, expected, _ = run([TAVIK, "e", "-si", "-", "-"], stdin=data)
        for options in ([], ["-T1"], ["-T3"], ["-T0"], ["-3"]):
            status, out, err = run([TVK, "-c"] + options + ["f"], cwd=self.dir)
            self.assertEqual((status, err), (0, ""), options)
            self.assertTrue(out == expected, "tvk -c %s differs from tavik e - -" % options)
        # -1 and -9 are other settings, the same as the library's levels: tavik restores them.
        for level in ("-1", "-9"):
            _, packed, _ = run([TVK, level], stdin=data[:300000])
            self.write("l.tvk", packed)
            run([TAVIK, "d", "-si", "l.tvk", "l"], cwd=self.dir)
            self.assertEqual(self.read("l"), data[:300000], level)
        # tavik's single stream, and a concatenation of both kinds, restored by tvk.
        run([TAVIK, "e", "-si", "f", "s.tk"], cwd=self.dir)
        self.assertEqual(run([TVK, "-d", "s.tk"], cwd=self.dir)[0], 0)
        self.assertEqual(self.read("s"), data)
        both = self.read("s.tk") + expected
        self.assertEqual(run([TVK, "-d"], stdin=both)[1], data + data)


class Habits(Scratch):
    """Each row: command, standard input, exit status, what standard error shows (a regular
    expression, "" for nothing), the files afterwards."""

    def check(self, rows, setup):
        for args, stdin, status, err_pattern, files in rows:
            with self.subTest(args=args):
                for name in os.listdir(self.dir):
                    full = self.path(name)
                    if os.path.isdir(full) and not os.path.islink(full):
                        os.rmdir(full)
                    else:
                        os.unlink(full)
                setup()
                got, out, err = run(args, stdin=stdin, cwd=self.dir)
                self.assertEqual(got, status, err)
                if err_pattern == "":
                    self.assertEqual(err, "")
                else:
                    self.assertRegex(err, err_pattern)
                if "-c" not in " ".join(args) and "tvkcat" not in args[0] and "-l" not in args \
                        and "-h" not in args and "-V" not in args and not stdin:
                    self.assertEqual(out, b"", "nothing on standard output")
                self.assertEqual(self.listing(), sorted(files))

    def test_gzip_habits(self):
        a, b = sample(20000, 5), sample(30000, 6)
        _, packed_a, _ = run([TVK], stdin=a)

        def setup():
            self.write("a.txt", a)
            self.write("b.txt", b)
            self.write("p.tvk", packed_a)
            self.write("plain", b"no compressed data here\n")
            self.write("fake.tvk", b"no compressed data here\n")

        base = ["a.txt", "b.txt", "p.tvk", "plain", "fake.tvk"]
        untvk, tvkcat = os.path.join(BUILD, "untvk"), os.path.join(BUILD, "tvkcat")
        rows = [
            # A file to FILE.tvk, inputs kept, nothing printed; several files each done.
            ([TVK, "a.txt"], b"", 0, "", base + ["a.txt.tvk"]),
            ([TVK, "a.txt", "b.txt"], b"", 0, "", base + ["a.txt.tvk", "b.txt.tvk"]),
            ([TVK, "-k", "-q", "-9", "a.txt"], b"", 0, "", base + ["a.txt.tvk"]),
            ([TVK, "--rm", "a.txt"], b"", 0, "", ["a.txt.tvk", "b.txt", "p.tvk", "plain", "fake.tvk"]),
            ([TVK, "-z", "--best", "--fast", "-T2", "--threads=0", "a.txt"], b"", 0, "",
             base + ["a.txt.tvk"]),
            # One missing among several: reported, the others done.
            ([TVK, "a.txt", "missing", "b.txt"], b"", 1, r"^tvk: missing: No such file or directory\n$",
             base + ["a.txt.tvk", "b.txt.tvk"]),
            # Outputs that exist: kept without -f (a warning), replaced with it.
            ([TVK, "p"], b"", 1, r"tvk: p: No such file or directory", base),
            ([TVK, "-S", ".txt", "plain"], b"", 0, "", base + ["plain.txt"]),
            ([TVK, "-S", ".txt", "a.txt"], b"", 2, r"^tvk: a.txt: already has .txt suffix -- unchanged\n$", base),
            ([TVK, "p.tvk"], b"", 2, r"already has .tvk suffix -- unchanged", base),
            ([TVK, "-f", "p.tvk"], b"", 0, "", base + ["p.tvk.tvk"]),
            ([TVK, "-d", "p.tvk"], b"", 0, "", base + ["p"]),
            ([untvk, "-v", "p.tvk"], b"", 0, r"^p.tvk: .*% \(\d+ => 20000 bytes, p\)\n$", base + ["p"]),
            ([TVK, "-d", "--rm", "p.tvk"], b"", 0, "", ["a.txt", "b.txt", "p", "plain", "fake.tvk"]),
            ([TVK, "-d", "plain"], b"", 2, r"^tvk: plain: unknown suffix -- ignored\n$", base),
            ([TVK, "-d", "fake.tvk"], b"", 1, r"^tvk: fake.tvk: not in tvk format\n$", base),
            ([TVK, "-dc", "plain"], b"", 1, r"^tvk: plain: not in tvk format\n$", base),
            ([TVK, "-d"], b"plain bytes", 1, r"^tvk: \(stdin\): not in tvk format\n$", base),
            ([TVK, "-t", "p.tvk"], b"", 0, "", base),
            ([TVK, "-tv", "p.tvk", "fake.tvk"], b"", 1, r"p.tvk: OK\n.*fake.tvk: not in tvk format", base),
            ([TVK, "-d", "-M", "1M", "p.tvk"], b"", 1, r"limit of 1 MiB", base),
            ([TVK, "-d", "--memlimit=1G", "p.tvk"], b"", 0, "", base + ["p"]),
            ([TVK, "-l", "p.tvk"], b"", 0, "", base),
            ([TVK, "-d", "--", "p.tvk"], b"", 0, "", base + ["p"]),
            # Options refused as getopt refuses them.
            ([TVK, "-x", "a.txt"], b"", 1, r"^tvk: invalid option -- 'x'\nTry 'tvk --help'", base),
            ([TVK, "--nope"], b"", 1, r"unrecognized option '--nope'", base),
            ([TVK, "-T", "65", "a.txt"], b"", 1, r"invalid number of threads", base),
            ([TVK, "-h"], b"", 0, "", base),
            ([TVK, "-V"], b"", 0, "", base),
            ([tvkcat, "p.tvk"], b"", 0, "", base),
        ]
        self.check(rows, setup)
        # What goes to standard output, for the rows that write it.
        self.assertEqual(run([TVK, "-dc", self.path("p.tvk")])[1], a)
        self.assertEqual(run([tvkcat, self.path("p.tvk")])[1], a)
        self.assertEqual(run([untvk, "-c"], stdin=packed_a)[1], a)
        status, out, _ = run([TVK, "-l", self.path("p.tvk"), self.path("p.tvk")])
        self.assertEqual(status, 0)
        self.assertRegex(out.decode(), r"^  compressed  uncompressed   ratio  uncompressed_name\n"
                                       r" +%d +20000 +[\d.]+%%  .*/p\n.*\n.*\(totals\)\n$" % len(packed_a))
        self.assertIn(b"Usage: tvk [OPTION]... [FILE]...", run([TVK, "-h"])[1])

    def test_short_options_combine(self):
        data = sample(100000, 7)
        self.write("f", data)
        _, nine, _ = run([TVK, "-c", "-9", "-T", "4", "f"], cwd=self.dir)
        for args in (["-9T4", "-c"], ["-c9T4"], ["-cT4", "-9"], ["-T4", "-c", "--best"]):
            self.assertEqual(run([TVK] + args + ["f"], cwd=self.dir)[1], nine, args)
        self.assertEqual(run([TVK, "-dcq"], stdin=nine)[1], data)
        self.assertEqual(run([TVK, "-qdcM2G"], stdin=nine)[1], data)
        # Options after the files count too; -- makes a name of what follows.
        self.write("-v", data)
        self.assertEqual(run([TVK, "--", "-v", "-k"], cwd=self.dir)[0], 1)  # no file -k
        self.assertTrue(os.path.exists(self.path("-v.tvk")))

    def test_inputs_that_cannot_be_read(self):
        self.write("a", sample(1000))
        os.mkdir(self.path("dir"))
        os.mkfifo(self.path("fifo"))
        locked = self.write("locked", b"secret")
        os.chmod(locked, 0)
        status, out, err = run([TVK, "dir", "fifo", "a"], cwd=self.dir)
        self.assertEqual((status, out), (2, b""))
        self.assertEqual(err, "tvk: dir: Is a directory -- ignored\n"
                              "tvk: fifo: not a regular file -- ignored (-f or -c reads it)\n")
        self.assertEqual(self.listing(), ["a", "a.tvk", "dir", "fifo", "locked"])
        # The FIFO read with -c, from a writer.
        writer = subprocess.Popen(["sh", "-c", "printf fifo-bytes > fifo"], cwd=self.dir)
        status, out, _ = run([TVK, "-c", "fifo"], cwd=self.dir)
        writer.wait(timeout=60)
        self.assertEqual(run([TVK, "-d"], stdin=out)[1], b"fifo-bytes")
        # Without read permission (as another user than root, who reads anything).
        as_nobody = (lambda: os.setuid(65534)) if os.getuid() == 0 else None
        status, out, err = run([TVK, "-c", locked], preexec_fn=as_nobody)
        self.assertEqual((status, out, err), (1, b"", "tvk: %s: Permission denied\n" % locked))
        self.assertEqual(run([TVK, "-q", "dir"], cwd=self.dir)[:3:2], (2, ""))

    def test_damage_leaves_no_output(self):
        data = sample(200000, 8)
        _, packed, _ = run([TVK], stdin=data)
        damaged = bytearray(packed)
        damaged[len(damaged) // 2] ^= 0x40
        self.write("d.tvk", bytes(damaged))
        self.write("d", b"kept")
        status, _, err = run([TVK, "-df", "d.tvk"], cwd=self.dir)
        self.assertEqual(status, 1)
        self.assertRegex(err, r"^tvk: d.tvk: ")
        self.assertEqual(self.read("d"), b"kept")
        self.assertEqual(self.listing(), ["d", "d.tvk"])
        self.assertEqual(run([TVK, "-t", "d.tvk"], cwd=self.dir)[0], 1)
        self.assertEqual(run([TVK, "-d"], stdin=packed[:-5])[0], 1)

    def test_verbose_without_a_terminal_has_no_progress(self):
        self.write("big", sample(6 << 20, 9))
        status, out, err = run([TVK, "-v", "big"], cwd=self.dir)
        self.assertEqual((status, out), (0, b""))
        self.assertRegex(err, r"^big: +[\d.]+% \(6291456 => \d+ bytes, big.tvk\)\n$")


class Terminals(Scratch):
    def test_compressed_data_and_terminals(self):
        data = sample(5 << 20, 10)
        self.write("f", data)
        _, packed, _ = run([TVK], stdin=data)
        # Compressed data is not written to a terminal, nor read from one, without -f.
        status, seen, _, err = in_terminal([TVK], self.dir, stdin_tty=False, stdout_tty=True,
                                           stdin=data)
        self.assertEqual((status, seen), (1, b""))
        self.assertEqual(err, "tvk: compressed data not written to a terminal (-f writes it)\n")
        status, seen, _, err = in_terminal([TVK, "-d"], self.dir, stdin_tty=True, stdout_tty=False)
        self.assertEqual((status, seen), (1, b""))
        self.assertEqual(err, "tvk: compressed data not read from a terminal (-f reads it)\n")
        status, seen, _, _ = in_terminal([TVK, "-f", "-1"], self.dir, False, True, stdin=b"x")
        self.assertEqual(status, 0)
        self.assertTrue(seen.startswith(b"\x89TKB"))
        # Restored data may go to the terminal.
        status, seen, _, _ = in_terminal([TVK, "-d"], self.dir, False, True, stdin=_small())
        self.assertEqual((status, seen.replace(b"\r\n", b"\n")), (0, b"small\n"))
        # Progress only on a terminal, and with -v.
        status, seen, out, _ = in_terminal([TVK, "-v", "-c", "f"], self.dir, False, False, True)
        self.assertEqual((status, out), (0, packed))
        self.assertRegex(seen.decode(), r"\rf: +\d+%.*\rf: +[\d.]+% \(5242880 => ")
        status, seen, _, _ = in_terminal([TVK, "-c", "f"], self.dir, False, False, True)
        self.assertEqual((status, seen), (0, b""))
        # tavik d - OUT with a terminal on standard input is refused, as e - to one is.
        status, seen, _, _ = in_terminal([TAVIK, "d", "-si", "-", "out"], self.dir, True, False,
                                         stderr_tty=False)
        self.assertEqual(status, 1)
        self.assertFalse(os.path.exists(self.path("out")))


def _small():
    return run([TVK], stdin=b"small\n")[1]


class Mends(Scratch):
    def test_tavik_counts_the_processors_it_may_run_on(self):
        self.write("f", sample(10000))
        status, out, _ = run([TAVIK, "e", "-T0", "f", "f.tk"], cwd=self.dir,
                             preexec_fn=lambda: os.sched_setaffinity(0, {min(os.sched_getaffinity(0))}))
        self.assertEqual(status, 0)
        self.assertIn(b"Using 1 thread\n", out)

    def test_one_version_everywhere(self):
        with open(os.path.join(SOURCE, "include", "tavik.h")) as f:
            header = f.read()
        version = ".".join(re.search(r"#define TAVIK_VERSION_%s (\d+)" % part, header).group(1)
                           for part in ("MAJOR", "MINOR", "PATCH"))
        self.assertEqual(run([TVK, "-V"])[1].decode(), "tvk %s\n" % version)
        self.assertEqual(run([TAVIK, "--version"])[1].decode(), "tavik %s\n" % version)
        with open(os.path.join(BUILD, "tavik.pc")) as f:
            self.assertIn("\nVersion: %s\n" % version, f.read())
        for page in ("tavik.1", "tvk.1"):
            with open(os.path.join(SOURCE, "doc", page)) as f:
                self.assertIn('"tavik %s"' % version, f.read().split("\n.SH")[0], page)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[3:])
