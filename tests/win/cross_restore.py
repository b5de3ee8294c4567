#!/usr/bin/env python3
"""A backup made by the Linux program restores in the Windows program under
Wine, and one made by the Windows program restores in the Linux program.

    cross_restore.py <zelmora> <wine-run> <zelmora.exe>

Each program sets up a shop of its own on its own "machine" (a machine secret
of its own), saves a bill and makes a backup; each then brings back the other's
backup with the other's Recovery Key file, as a shop moving to a new computer
would, since its own machine cannot open the other's key. The restored
company must hold the other's shop name, item and bill with its total, and
must open again after a restart: its key is now kept under this machine.
Waits are deadlines on what the programs answer, never fixed sleeps.
"""
import json
import os
import shutil
import signal
import sys
import tempfile
import threading

from e2e import Program, call, check, failures, get, passes

PRICE = 5000  # each bill line: hundredths


def start(command, work, data, secret):
    p = Program(command, work, ["-data", data, "-addr", "127.0.0.1:0", "-open=false", "-name", ""],
                {"ZLM_MACHINE_SECRET_DIR": secret})
    port = p.port()
    if not port:
        print(p.text())
    return p, port


class Shop:
    """One system's program, its shop and what it made."""

    def __init__(self, system, command, work, shop, qty):
        self.system, self.command, self.work, self.shop, self.qty = system, command, work, shop, qty
        self.data = os.path.join(work, system)
        self.secret = os.path.join(work, system + "-secret")
        self.bill = "bill-made-on-" + system  # a bill id is 16 to 64 characters
        self.item = shop + " soap"
        self.program, self.port = None, 0
        self.backup = None
        self.recovery = None

    def say(self, what):
        return "%s: %s" % (self.system, what)

    def run(self):
        self.program, self.port = start(self.command, self.work, self.data, self.secret)
        check(self.port > 0, self.say("the program starts"))
        if not self.port:
            return
        status, body = call(self.port, "POST", "/api/setup", {"shopName": self.shop, "sector": "general",
                                                              "currency": "INR", "taxSystem": "gst"})
        check(status == 200, self.say("the shop is set up (%d %s)" % (status, body[:200])))
        status, body = call(self.port, "POST", "/api/items", {"name": self.item, "price": PRICE})
        check(status == 201, self.say("an item is made (%d %s)" % (status, body[:200])))
        if status != 201:
            return
        item = json.loads(body)["id"]
        bill = {"id": self.bill, "lines": [{"itemId": item, "qty": self.qty, "price": PRICE}],
                "payments": [{"mode": "cash", "amount": PRICE * self.qty}]}
        status, body = call(self.port, "POST", "/api/sales", bill)
        check(status == 200, self.say("a bill is saved (%d %s)" % (status, body[:200])))
        status, body = call(self.port, "POST", "/api/backup/make", b"")
        check(status == 200, self.say("a backup is made (%d %s)" % (status, body[:200])))
        if status == 200:
            with open(os.path.join(self.data, "backups", json.loads(body)["name"]), "rb") as f:
                self.backup = f.read()
        status, body = get(self.port, "/api/backup/recovery")
        check(status == 200 and b"ZLM" in body, self.say("the Recovery Key file downloads (%d)" % status))
        if status == 200:
            self.recovery = body.decode("utf-8")

    def restore(self, other):
        """Brings back the other's backup with its Recovery Key file."""
        what = "%s's backup" % other.system
        status, body = call(self.port, "POST", "/api/backup/restore/upload", other.backup, "application/octet-stream")
        state = json.loads(body).get("state") if status == 200 else None
        check(state == "key", self.say("%s asks for its Recovery Key (%d %s)" % (what, status, body[:200])))
        if state != "key":
            return
        status, body = call(self.port, "POST", "/api/backup/restore/key", {"text": other.recovery})
        state = json.loads(body).get("state") if status == 200 else None
        check(state == "ready", self.say("%s opens with %s's Recovery Key file (%d %s)" %
                                         (what, other.system, status, body[:200])))
        if state != "ready":
            return
        status, body = call(self.port, "POST", "/api/backup/restore/confirm", b"")
        check(status == 200, self.say("the restore of %s is confirmed (%d %s)" % (what, status, body[:200])))
        self.holds(other, what + " restored")

    def holds(self, other, when):
        """The other shop's company is the one open here."""
        status, body = get(self.port, "/api/config")
        config = json.loads(body) if status == 200 else {}
        check(other.shop in json.dumps(config, ensure_ascii=False),
              self.say("%s: the shop is %s (%d %s)" % (when, other.shop, status, body[:300])))
        status, body = get(self.port, "/api/sales/" + other.bill)
        sale = json.loads(body) if status == 200 else {}
        check(sale.get("total") == PRICE * other.qty and other.item in body.decode("utf-8"),
              self.say("%s: %s's bill is there with its item and total %d (%d %s)" %
                       (when, other.system, PRICE * other.qty, status, body[:300])))
        status, _ = get(self.port, "/api/sales/" + self.bill)
        check(status == 404, self.say("%s: this shop's own bill went with its company (%d)" % (when, status)))

    def restart(self, other):
        """Stopped and started again: the restored company opens with the key
        this machine now keeps for it."""
        self.program.proc.send_signal(signal.SIGTERM if self.system == "linux" else signal.SIGKILL)
        self.program.wait()
        self.program.stop()
        self.program, self.port = start(self.command, self.work, self.data, self.secret)
        check(self.port > 0, self.say("the program starts again on the restored company"))
        if self.port:
            self.holds(other, "after a restart")

    def stop(self):
        if self.program:
            self.program.stop()


def main():
    linux_program, wine_run, exe = sys.argv[1], sys.argv[2], sys.argv[3]
    work = tempfile.mkdtemp(prefix="zlm-win-cross-")
    linux = Shop("linux", [linux_program], work, "Asha Stores", 3)
    windows = Shop("windows", [wine_run, exe], work, "Noor Traders", 2)
    try:
        # Side by side: the Windows program's start is the slow part.
        side = threading.Thread(target=linux.run)
        side.start()
        windows.run()
        side.join()
        if linux.backup and linux.recovery and windows.backup and windows.recovery:
            side = threading.Thread(target=linux.restore, args=(windows,))
            side.start()
            windows.restore(linux)
            side.join()
            side = threading.Thread(target=linux.restart, args=(windows,))
            side.start()
            windows.restart(linux)
            side.join()
    finally:
        linux.stop()
        windows.stop()
        shutil.rmtree(work, ignore_errors=True)
    print("%d passed, %d failed" % (len(passes), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
