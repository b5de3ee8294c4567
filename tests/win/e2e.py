#!/usr/bin/env python3
"""Starts the Windows program under Wine on loopback, as a shop would start it.

    e2e.py <wine-run> <zelmora.exe>

Checks that it comes up and answers /api/health with its company, that a
second copy on the same data folder finds the first one holding it (the
folder lock, and the port held exclusively), and that a data folder whose
name is in Hindi works. Waits are deadlines on what the program writes, never
fixed sleeps: under Wine a start takes from under a second to several.
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

START_LIMIT = 90  # seconds: a cold Wine prefix on a loaded two-core machine
COUNTER = re.compile(r"Billing counter: http://localhost:(\d+)")
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


class Program:
    def __init__(self, wine_run, exe, work, args):
        self.err_path = os.path.join(work, "err-%d.txt" % len(os.listdir(work)))
        self.err = open(self.err_path, "wb")
        self.proc = subprocess.Popen([wine_run, exe] + args, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=self.err)

    def text(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def port(self):
        end = time.monotonic() + START_LIMIT
        while time.monotonic() < end:
            m = COUNTER.search(self.text())
            if m:
                return int(m.group(1))
            if self.proc.poll() is not None:
                return 0
            time.sleep(0.05)  # polling the console file, not waiting for a time
        return 0

    def wait(self, limit=START_LIMIT):
        try:
            return self.proc.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()
        self.err.close()


def get(port, path):
    with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, path), timeout=30) as r:
        return r.status, r.read()


def main():
    wine_run, exe = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="zlm-win-e2e-")
    os.environ["ZLM_MACHINE_SECRET_DIR"] = os.path.join(work, "secret")
    try:
        for name in ("shop", "दुकान"):
            data = os.path.join(work, name)
            p = Program(wine_run, exe, work, ["-data", data, "-addr", "127.0.0.1:0", "-open=false", "-name", ""])
            try:
                port = p.port()
                check(port > 0, "%s: the program starts and names its counter" % name)
                if not port:
                    print(p.text())
                    continue
                status, body = get(port, "/api/health")
                check(status == 200, "%s: /api/health answers 200" % name)
                check(json.loads(body).get("company") == "main", "%s: the health names company main" % name)
                check(os.path.exists(os.path.join(data, "zelmora.db")), "%s: the database is in the data folder" % name)
                log = open(os.path.join(data, "app.log"), "rb").read().decode("utf-8", "replace")
                check("Billing counter: http://localhost:%d" % port in log, "%s: the log names the counter" % name)
                # A second copy on the same folder finds the first holding it.
                second = Program(wine_run, exe, work, ["-data", data, "-addr", "127.0.0.1:%d" % port, "-open=false",
                                                       "-name", ""])
                code = second.wait()
                second.stop()
                check(code is not None and code != 0, "%s: a second copy on the same folder does not start" % name)
                status, _ = get(port, "/api/health")
                check(status == 200, "%s: the first copy still answers" % name)
            finally:
                p.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    passed = 0 if failures else 1
    print("%d passed, %d failed" % (passed, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
