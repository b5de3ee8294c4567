#!/usr/bin/env python3
"""Starts the Windows program under Wine on loopback, as a shop would start it.

    e2e.py <wine-run> <zelmora.exe>    (or e2e.py <zelmora>: the Linux program)

Checks that it comes up and answers /api/health with its company, that a
second copy on the same data folder finds the first one holding it (the
port held exclusively, and the folder lock), and that a data folder whose
name is in Hindi works. In that folder it then walks a shop's first day: sets
up the company, makes an item, saves a bill, prints the bill to PDF, makes a
backup, saves a later bill and restores the backup (the later bill gone, the
first one kept). Waits are deadlines on what the program writes, never fixed
sleeps: under Wine a start takes from under a second to several.
"""
import base64
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
import zlib

START_LIMIT = 90  # seconds: a cold Wine prefix on a loaded two-core machine
COUNTER = re.compile(r"Billing counter: http://localhost:(\d+)")
failures = []
passes = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    (passes if ok else failures).append(what)


class Program:
    """The program started by the command (the Linux program, or wine-run and
    zelmora.exe) with args; env changes the environment it gets."""
    def __init__(self, command, work, args, env=None):
        fd, self.err_path = tempfile.mkstemp(prefix="err-", suffix=".txt", dir=work)
        self.err = os.fdopen(fd, "wb")
        self.proc = subprocess.Popen(command + args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=self.err, env=None if env is None else {**os.environ, **env})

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


def call(port, method, path, body=None, kind="application/json"):
    """The status and body of one request; an error status is an answer too."""
    data = body if isinstance(body, (bytes, type(None))) else json.dumps(body).encode()
    req = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), data=data, method=method)
    if data is not None:
        req.add_header("Content-Type", kind)
    try:
        with urllib.request.urlopen(req, timeout=120) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


def get(port, path):
    return call(port, "GET", path)


def png(width, height):
    """A white page as a PNG: what the web application sends for a printed page."""
    def chunk(kind, data):
        return (len(data).to_bytes(4, "big") + kind + data +
                (zlib.crc32(kind + data) & 0xffffffff).to_bytes(4, "big"))
    rows = b"".join(b"\0" + b"\xff" * width for _ in range(height))
    head = width.to_bytes(4, "big") + height.to_bytes(4, "big") + bytes([8, 0, 0, 0, 0])
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", zlib.compress(rows)) +
            chunk(b"IEND", b""))


def bill(item, id_, qty):
    return {"id": id_, "lines": [{"itemId": item, "qty": qty, "price": 5000}],
            "payments": [{"mode": "cash", "amount": 5000 * qty}]}


def day(port, data, name):
    """A shop's first day on a fresh company, through the program's own API."""
    status, body = call(port, "POST", "/api/setup",
                        {"shopName": "Asha Stores", "sector": "general", "currency": "INR", "taxSystem": "gst"})
    check(status == 200, "%s: the company is set up (%d %s)" % (name, status, body[:200]))
    status, body = call(port, "POST", "/api/items", {"name": "Soap", "price": 5000})
    check(status == 201, "%s: an item is made (%d %s)" % (name, status, body[:200]))
    if status != 201:
        return
    item = json.loads(body)["id"]
    status, body = call(port, "POST", "/api/sales", bill(item, "first-bill-of-the-day", 2))
    check(status == 200, "%s: a bill is saved (%d %s)" % (name, status, body[:200]))
    status, body = get(port, "/api/sales/first-bill-of-the-day")
    check(status == 200 and json.loads(body).get("billNo", 0) > 0, "%s: the bill reads back with its number" % name)
    status, body = get(port, "/api/sales/first-bill-of-the-day/print")
    check(status == 200 and b"Soap" in body, "%s: the bill's print page names its item" % name)
    page = base64.b64encode(png(64, 96)).decode()
    status, body = call(port, "POST", "/api/print/pdf", {"key": "bill-pdf", "title": "Bill", "pages": [page]})
    check(status == 200 and body.startswith(b"%PDF-"), "%s: the bill prints to a PDF file (%d)" % (name, status))

    status, body = call(port, "POST", "/api/backup/make", b"")
    check(status == 200, "%s: a backup is made (%d %s)" % (name, status, body[:200]))
    if status != 200:
        return
    backup = os.path.join(data, "backups", json.loads(body)["name"])
    check(os.path.getsize(backup) > 0, "%s: the backup file is in the backups folder" % name)
    status, body = call(port, "POST", "/api/sales", bill(item, "later-bill-of-the-day", 1))
    check(status == 200, "%s: a later bill is saved (%d)" % (name, status))

    with open(backup, "rb") as f:
        status, body = call(port, "POST", "/api/backup/restore/upload", f.read(), "application/octet-stream")
    state = json.loads(body).get("state") if status == 200 else None
    check(state == "ready", "%s: the backup opens with this computer's key (%d %s)" % (name, status, body[:200]))
    if state != "ready":
        return
    status, body = call(port, "POST", "/api/backup/restore/confirm", b"")
    check(status == 200, "%s: the restore is confirmed (%d %s)" % (name, status, body[:200]))
    status, _ = get(port, "/api/sales/first-bill-of-the-day")
    check(status == 200, "%s: after the restore the first bill is there" % name)
    status, _ = get(port, "/api/sales/later-bill-of-the-day")
    check(status == 404, "%s: after the restore the later bill is gone (%d)" % (name, status))


def main():
    command = sys.argv[1:]
    work = tempfile.mkdtemp(prefix="zlm-win-e2e-")
    os.environ["ZLM_MACHINE_SECRET_DIR"] = os.path.join(work, "secret")
    try:
        for name in ("shop", "दुकान"):
            data = os.path.join(work, name)
            p = Program(command, work, ["-data", data, "-addr", "127.0.0.1:0", "-open=false", "-name", ""])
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
                # A second copy on the same port finds the first answering and
                # hands over to it (the port is held exclusively).
                second = Program(command, work, ["-data", data, "-addr", "127.0.0.1:%d" % port, "-open=false",
                                                       "-name", ""])
                code = second.wait()
                second.stop()
                check(code == 0 and "Zelmora is already running; opening its window." in second.text(),
                      "%s: a second copy on the same port hands over to the first (%s)" % (name, code))
                # On another port, the folder lock keeps it out of the data folder.
                third = Program(command, work, ["-data", data, "-addr", "127.0.0.1:0", "-open=false",
                                                      "-name", ""])
                code = third.wait()
                third.stop()
                check(code == 1 and "is already in use by the copy at http://localhost:%d." % port in third.text(),
                      "%s: a second copy on another port leaves the data folder alone (%s)" % (name, code))
                status, _ = get(port, "/api/health")
                check(status == 200, "%s: the first copy still answers" % name)
                if name != "shop":
                    day(port, data, name)
            finally:
                p.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d passed, %d failed" % (len(passes), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
