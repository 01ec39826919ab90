"""scripts/bench-goals on hand-written results: a row that errs in any pass
fails the goal table, a missing test bed does not, a ratio whose divisor
measured zero does, figures are medians, and the self-check's verdicts on a
run with the work broken and on one with our own servers kept from
starting."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

GOALS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "bench-goals")


def row(name, error=None, **counters):
    out = {"name": name + "/manual_time", "run_name": name, "run_type": "iteration"}
    if error is not None:
        out.update(error_occurred=True, error_message=error)
    out.update(counters)
    return out


def write(folder, program, rows):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, program + ".json"), "w") as f:
        json.dump({"benchmarks": rows}, f)


def run(*args):
    done = subprocess.run([sys.executable, GOALS, *args], capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout


def line_of(text, figure):
    return next(l for l in text.splitlines() if l.strip().startswith(figure))


class Table(unittest.TestCase):
    def test_rows(self):
        tftp = "TFTP server vs tftpd-hpa, 65535 blocks"
        cases = [  # (what, the row in each pass, exit status, state, text shown)
            ("median of three", [row("BM_OursVsTftpdHpa/1", ratio=r) for r in (0.5, 0.9, 0.95)], 0, "met", "0.90"),
            ("median below the goal", [row("BM_OursVsTftpdHpa/1", ratio=r) for r in (0.5, 0.7, 0.95)], 0, "missed",
             "0.70"),
            ("an error in one pass", [row("BM_OursVsTftpdHpa/1", ratio=1.0),
                                      row("BM_OursVsTftpdHpa/1", "peer: arrived 0 bytes of 9"),
                                      row("BM_OursVsTftpdHpa/1", ratio=1.0)], 1, "FAILED",
             "(pass 2): peer: arrived 0 bytes of 9"),
            ("no test bed", [row("BM_OursVsTftpdHpa/1", "no test bed (root)")] * 3, 0, "not measured", None),
            ("a longer name only", [row("BM_OursVsTftpdHpa/10", ratio=1.0)] * 3, 0, "not measured", None),
        ]
        for what, rows, status, state, shown in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as d:
                folders = [os.path.join(d, str(n)) for n in range(3)]
                for folder, r in zip(folders, rows):
                    write(folder, "bench_tftp", [r])
                code, out = run(*folders)
                self.assertEqual(code, status, out)
                self.assertTrue(line_of(out, tftp).endswith(state), out)
                if shown:
                    self.assertIn(shown, out)

    def test_a_divisor_that_measured_zero_fails(self):
        with tempfile.TemporaryDirectory() as d:
            write(d, "bench_mms_field", [row("BM_LoadLayout/params:1000/per:100", bytes_per_second=5e6),
                                         row("BM_ExpatParseFloor/params:1000/per:100", bytes_per_second=0)])
            code, out = run(d)
            self.assertEqual(code, 1, out)
            self.assertTrue(line_of(out, "XML layout load vs expat alone").endswith("FAILED"), out)
            self.assertIn("BM_ExpatParseFloor/params:1000/per:100 bytes_per_second measured 0", out)

    def test_two_counters_of_one_row(self):
        with tempfile.TemporaryDirectory() as d:
            write(d, "bench_workgroup", [row("BM_UnitsOnceASecond/500", lost=3, units_unheard=1)])
            code, out = run(d)
            self.assertEqual(code, 0)
            self.assertTrue(line_of(out, "Heartbeats lost, 500 units").endswith("missed"), out)

    def test_what_a_cycle_keeps(self):
        restart = "two units restarted"
        kept = dict(bytes_per_cycle=512, anon_bytes_per_cycle=2048, objects_per_cycle=0)
        cases = [  # (what, the row, exit status, state, text shown)
            ("under every bound", row("BM_UnitRestart", **kept), 0, "met", "512 B, 2.0 KiB, 0.00"),
            ("one object a cycle", row("BM_UnitRestart", **dict(kept, objects_per_cycle=1)), 0, "missed", "1.00"),
            ("the program failed the row",
             row("BM_UnitRestart", "kept over its bound: 1.00 objects a cycle (bound 0.50)"), 1, "FAILED",
             "(pass 1): kept over its bound: 1.00 objects a cycle"),
        ]
        for what, r, status, state, shown in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as d:
                write(d, "bench_fw_cycles", [r])
                code, out = run(d)
                self.assertEqual(code, status, out)
                self.assertTrue(line_of(out, restart).endswith(state), out)
                self.assertIn(shown, out)


class SelfCheck(unittest.TestCase):
    def test_verdicts(self):
        with tempfile.TemporaryDirectory() as d:
            write(d, "bench_tftp", [row("BM_OursVsTftpdHpa/0", "ours: arrived 0 bytes of 9"),
                                    row("BM_OursVsTftpdHpa/1", ratio=1.0),
                                    row("BM_OursVsTftpdHpaEightClients", "no test bed (root)")])
            code, out = run("--self-check", d, "bench_mavik=the program is not built")
            self.assertEqual(code, 1, out)
            for name, verdict in [("BM_OursVsTftpdHpa/0", "broken and caught: ours: arrived 0 bytes of 9"),
                                  ("BM_OursVsTftpdHpa/1", "MISSED: passed with its work broken"),
                                  ("BM_OursVsTftpdHpaEightClients", "not covered: no test bed (root)"),
                                  ("BM_TftpOursVsInTftpd", "not covered: the program is not built"),
                                  ("BM_IdleCpuFullRack", "not covered: the running program's CPU figures"),
                                  ("BM_EngineVsBlockingFloor", "MISSED: no results")]:
                line = next(l for l in out.splitlines() if l.split()[1:2] == [name])
                self.assertIn(verdict, line)

    def test_own_server_kept_from_starting(self):
        with tempfile.TemporaryDirectory() as d:
            work, start = os.path.join(d, "work"), os.path.join(d, "start")
            write(work, "bench_tftp", [row("BM_OursVsTftpdHpa/0", "ours: arrived 0 bytes of 9"),
                                       row("BM_OursVsTftpdHpa/1", "ours: arrived 0 bytes of 9"),
                                       row("BM_OursVsTftpdHpaEightClients", "no test bed (tftp is not installed)")])
            write(start, "bench_tftp", [row("BM_OursVsTftpdHpa/0", "our TFTP server did not start on 127.0.0.1:1999"),
                                        row("BM_OursVsTftpdHpa/1", "no test bed (root, in.tftpd and tftp)"),
                                        row("BM_OursVsTftpdHpaEightClients", "no test bed (tftp is not installed)")])
            write(start, "bench_mavik", [row("BM_TftpOursVsInTftpd", ratio=1.0)])
            code, out = run("--self-check", work, "--start", start, "bench_mfu_sequence=the program is not built")
            self.assertEqual(code, 1, out)
            section = out.split("kept from starting", 1)[1]
            for name, verdict in [("BM_OursVsTftpdHpa/0", "broken and caught: our TFTP server did not start"),
                                  ("BM_OursVsTftpdHpa/1", "MISSED: our own failure read as a missing bed"),
                                  ("BM_OursVsTftpdHpaEightClients", "not covered: no test bed (tftp is not installed)"),
                                  ("BM_TftpOursVsInTftpd", "MISSED: passed with its own server kept from starting"),
                                  ("BM_SequenceVsTftpHpaFetch16MiB", "not covered: the program is not built")]:
                line = next(l for l in section.splitlines() if l.split()[1:2] == [name])
                self.assertIn(verdict, line)

    def test_nothing_checked(self):
        with tempfile.TemporaryDirectory() as d:
            names = ["BM_OursVsTftpdHpa/0", "BM_OursVsTftpdHpa/1", "BM_OursVsTftpdHpaEightClients"]
            write(d, "bench_tftp", [row(name, "no test bed (root)") for name in names])
            # Every other program with rows to break left out: only the bed is missing.
            _, listed = run("--rows")
            others = [l.split("\t")[0] + "=left out" for l in listed.splitlines() if not l.startswith("bench_tftp")]
            code, out = run("--self-check", d, *others)
            self.assertEqual(code, 1)
            self.assertIn("nothing was checked", out)


if __name__ == "__main__":
    unittest.main()
