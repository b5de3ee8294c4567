#!/usr/bin/env python3
"""Prints from the Windows program under Wine to IPP printers on loopback.

    print.py <wine-run> <zelmora.exe>

Wine's spooler hands every job to CUPS through libcups, so the test starts a
CUPS scheduler of its own (its configuration, spool and logs in a temporary
folder, listening on a loopback port that CUPS_SERVER names to Wine; the
machine's own CUPS is not asked) with two queues, each in front of an
ippeveprinter on loopback:
  "Counter POS"   a raw queue: what the program writes reaches the printer unchanged;
  "Office Laser"  a PostScript queue, the default, whose PPD offers A4 and A5.
The program, started in a Wine prefix of this test's own (Wine keeps the CUPS
queues it finds in its registry), lists the printers, prints a receipt to the
receipt printer (its ESC/POS bytes are checked against an encoding written
here, byte for byte) and an A4 bill to the default printer (one A4 sheet with
the picture 210 mm wide at the driver's resolution).

Wine shows every CUPS queue as A4 paper with no status: the classification by
paper and the job watch's error codes are tested with a fake of the Windows
calls (tests/platform/win_spooler_test.cpp).
"""
import base64
import grp
import json
import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e import Program, bill, call, check, failures, get, passes  # noqa: E402

LIMIT = 30  # seconds for a helper to listen or a document to arrive

PPD = """*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "OFFICE.PPD"
*Manufacturer: "Test"
*Product: "(Office Laser)"
*ModelName: "Office Laser"
*ShortNickName: "Office Laser"
*NickName: "Office Laser"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsFilter2: "application/postscript application/postscript 0 -"
*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: A4
*PageSize A4/A4: "<</PageSize[595 842]/ImagingBBox null>>setpagedevice"
*PageSize A5/A5: "<</PageSize[420 595]/ImagingBBox null>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: A4
*PageRegion A4/A4: "<</PageSize[595 842]/ImagingBBox null>>setpagedevice"
*PageRegion A5/A5: "<</PageSize[420 595]/ImagingBBox null>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: A4
*ImageableArea A4/A4: "18 18 577.28 823.89"
*ImageableArea A5/A5: "18 18 401.53 577.28"
*DefaultPaperDimension: A4
*PaperDimension A4/A4: "595.28 841.89"
*PaperDimension A5/A5: "419.53 595.28"
*DefaultResolution: 300dpi
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(ok, what):
    end = time.monotonic() + LIMIT
    while time.monotonic() < end:
        if ok():
            return True
        time.sleep(0.05)  # polling a socket or a folder, not waiting for a time
    raise RuntimeError(what)


def listening(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


class Helpers:
    """The message bus, the two IPP printers and the CUPS scheduler."""

    def __init__(self, work):
        self.work = work
        self.procs = []
        try:
            self.begin()
        except BaseException:
            self.stop()
            raise

    def begin(self):
        work = self.work
        self.bus = os.path.join(work, "bus")
        self.start(["dbus-daemon", "--session", "--nofork", "--address=unix:path=" + self.bus])
        wait_until(lambda: os.path.exists(self.bus), "the message bus did not start")
        self.printers = {}
        for name, formats in (("Counter POS", "application/vnd.cups-raw,application/octet-stream"),
                              ("Office Laser", "application/postscript,application/pdf")):
            port, spool = free_port(), os.path.join(work, "ipp-" + name.split()[0].lower())
            os.makedirs(spool)
            self.start(["ippeveprinter", "-r", "off", "-k", "-n", "localhost", "-p", str(port), "-d", spool,
                        "-f", formats, name], {"DBUS_SYSTEM_BUS_ADDRESS": "unix:path=" + self.bus})
            wait_until(lambda: listening(port), "the IPP printer %s did not start" % name)
            self.printers[name] = (port, spool)
        self.cups_port = free_port()
        self.start(["cupsd", "-f", "-c", self.cups_conf(), "-s", os.path.join(work, "cups", "cups-files.conf")])
        try:
            wait_until(lambda: listening(self.cups_port), "")
        except RuntimeError:
            raise RuntimeError("the CUPS scheduler did not start:\n" + self.cups_log())

    def cups_conf(self):
        root = os.path.join(self.work, "cups")
        for d in ("", "ppd", "spool", "tmp", "cache", "state", "log"):
            os.makedirs(os.path.join(root, d), exist_ok=True)
        # As root the scheduler runs its backends as lp; as anyone else, as that user.
        user, group = ("lp", "lp") if os.getuid() == 0 else (pwd.getpwuid(os.getuid()).pw_name,
                                                                 grp.getgrgid(os.getgid()).gr_name)
        with open(os.path.join(root, "cups-files.conf"), "w") as f:
            f.write("ServerRoot %s\nRequestRoot %s/spool\nTempDir %s/tmp\nCacheDir %s/cache\nStateDir %s/state\n"
                    "AccessLog %s/log/access_log\nErrorLog %s/log/error_log\nPageLog %s/log/page_log\n"
                    "Printcap %s/printcap\nUser %s\nGroup %s\nFileDevice No\n" % ((root,) * 9 + (user, group)))
        conf = os.path.join(root, "cupsd.conf")
        with open(conf, "w") as f:
            f.write("Listen 127.0.0.1:%d\nLogLevel debug\nBrowsing Off\nWebInterface No\nDefaultShared No\n"
                    "<Location />\nOrder allow,deny\nAllow 127.0.0.1\n</Location>\n" % self.cups_port)
        laser, receipt = self.printers["Office Laser"][0], self.printers["Counter POS"][0]
        with open(os.path.join(root, "printers.conf"), "w") as f:
            f.write("<DefaultPrinter Office Laser>\nDeviceURI ipp://127.0.0.1:%d/ipp/print\nState Idle\n"
                    "Accepting Yes\nShared No\n</DefaultPrinter>\n"
                    "<Printer Counter POS>\nDeviceURI ipp://127.0.0.1:%d/ipp/print\nState Idle\n"
                    "Accepting Yes\nShared No\n</Printer>\n" % (laser, receipt))
        with open(os.path.join(root, "ppd", "Office Laser.ppd"), "w") as f:
            f.write(PPD)
        return conf

    def cups_log(self):
        try:
            with open(os.path.join(self.work, "cups", "log", "error_log"), errors="replace") as f:
                return "".join(l for l in f if l[:2] in ("E ", "W "))
        except OSError:
            return ""

    def start(self, args, env=None):
        self.procs.append(subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL, env=dict(os.environ, **(env or {}))))

    def received(self, name, count, want):
        """The documents that reached a printer, (file name, bytes), once there are count of them
        and want(last) holds, or after LIMIT seconds."""
        spool = self.printers[name][1]
        got = []

        def done():
            got[:] = []
            for n in sorted(os.listdir(spool), key=lambda n: int(n.split("-")[0])):
                with open(os.path.join(spool, n), "rb") as f:
                    got.append((n, f.read()))
            return len(got) >= count and want(got[-1][1])
        try:
            wait_until(done, "")
        except RuntimeError:
            pass
        return got

    def scheduled(self, job):
        """The document of a job as the scheduler took it from Wine, once it is complete."""
        path = os.path.join(self.work, "cups", "spool", "d%05d-001" % job)
        data = [b""]

        def done():
            if os.path.exists(path):
                with open(path, "rb") as f:
                    data[0] = f.read()
            return b"%%EOF" in data[0]
        try:
            wait_until(done, "")
        except RuntimeError:
            pass
        return data[0]

    def stop(self):
        for p in reversed(self.procs):
            p.send_signal(signal.SIGTERM)
            p.wait()


def gray_png(rows):
    """A grayscale PNG of the rows (lists of 0 to 255)."""
    def chunk(kind, data):
        return (len(data).to_bytes(4, "big") + kind + data +
                (zlib.crc32(kind + data) & 0xffffffff).to_bytes(4, "big"))
    width, height = len(rows[0]), len(rows)
    raw = b"".join(b"\0" + bytes(r) for r in rows)
    head = width.to_bytes(4, "big") + height.to_bytes(4, "big") + bytes([8, 0, 0, 0, 0])
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", zlib.compress(raw)) +
            chunk(b"IEND", b""))


def receipt_rows():
    """576 dots wide, black and white only: a checkerboard of 24 × 10 dots, then white."""
    return [[0 if y < 150 and (x // 24 + y // 10) % 2 == 0 else 255 for x in range(576)] for y in range(200)]


def escpos(rows):
    """ESC/POS raster of black-and-white rows 576 dots wide, written from the printer's manual:
    ESC @, then bands of at most 128 rows (GS v 0, 72 bytes a row, the most significant bit
    leftmost, a set bit prints), the blank rows at the end cut to 16, then GS V B 3 (cut)."""
    last = max(y for y, r in enumerate(rows) if 0 in r)
    rows = rows[:min(len(rows), last + 1 + 16)]
    out = b"\x1b\x40"
    for top in range(0, len(rows), 128):
        band = rows[top:top + 128]
        out += bytes([0x1d, 0x76, 0x30, 0, 72, 0, len(band) & 0xff, len(band) >> 8])
        for r in band:
            out += bytes(sum(0x80 >> i for i in range(8) if r[b * 8 + i] == 0) for b in range(72))
    return out + b"\x1d\x56\x42\x03"


def prints(port, helpers):
    status, body = call(port, "POST", "/api/setup",
                        {"shopName": "Asha Stores", "sector": "general", "currency": "INR", "taxSystem": "gst"})
    check(status == 200, "the company is set up (%d %s)" % (status, body[:200]))
    status, body = call(port, "POST", "/api/items", {"name": "Soap", "price": 5000})
    check(status == 201, "an item is made (%d %s)" % (status, body[:200]))
    if status != 201:
        return
    status, body = call(port, "POST", "/api/sales", bill(json.loads(body)["id"], "counter-bill-of-the-day", 2))
    check(status == 200, "a bill is saved (%d %s)" % (status, body[:200]))
    status, body = get(port, "/api/sales/counter-bill-of-the-day")
    doc = "%s-%d" % (json.loads(body).get("series", ""), json.loads(body).get("billNo", 0)) if status == 200 else ""

    status, body = get(port, "/api/printers?refresh=1")
    listed = json.loads(body) if status == 200 else {}
    byname = {p["name"]: p for p in listed.get("printers", [])}
    check(listed.get("supported") is True, "printing is direct on Windows (%d %s)" % (status, body[:300]))
    pos, laser = byname.get("Counter POS", {}), byname.get("Office Laser", {})
    check(pos.get("kind") == "thermal" and pos.get("dots") == 576 and not pos.get("default"),
          "the receipt printer is listed as a thermal printer of 576 dots (%s)" % pos)
    check(laser.get("kind") == "page" and laser.get("default") is True and not laser.get("offline"),
          "the office printer is listed as the default page printer (%s)" % laser)
    check(listed.get("auto", {}).get("thermal") == "Counter POS" and listed["auto"].get("a4") == "Office Laser",
          "receipts go to the receipt printer and A4 bills to the office printer (%s)" % listed.get("auto"))

    rows = receipt_rows()
    page = base64.b64encode(gray_png(rows)).decode()
    status, body = call(port, "POST", "/api/sales/counter-bill-of-the-day/print",
                        {"key": "receipt", "layout": "thermal", "printer": "counter pos", "pages": [page]})
    check(status == 200 and json.loads(body).get("printer") == "Counter POS",
          "the receipt is printed on the receipt printer (%d %s)" % (status, body[:300]))
    want = escpos(rows)
    got = helpers.received("Counter POS", 1, lambda b: len(b) >= len(want))
    check(len(got) == 1 and got[0][1] == want,
          "the receipt printer receives the ESC/POS bytes unchanged (%d bytes of %d)"
          % (len(got[-1][1]) if got else 0, len(want)))
    name = re.sub(r"[^a-z0-9-]", "_", ("Zelmora " + doc).lower())
    check(len(got) == 1 and got[0][0].startswith("1-" + name + "."),
          "the receipt's job is named after the product and the bill (%s)" % [n for n, _ in got])

    # An A4 page at 150 dots an inch, one row short of the sheet: Wine's A4
    # is 3507 rows at 300 dots an inch (841.89 points cut down).
    sheet = [[255] * 1240 for _ in range(1753)]
    for y in range(100, 300):
        sheet[y][100:1140] = [0] * 1040
    page = base64.b64encode(gray_png(sheet)).decode()
    status, body = call(port, "POST", "/api/sales/counter-bill-of-the-day/print",
                        {"key": "a4-bill", "layout": "a4", "pages": [page]})
    check(status == 200 and json.loads(body).get("printer") == "Office Laser",
          "the A4 bill goes to the default printer (%d %s)" % (status, body[:300]))
    got = helpers.received("Office Laser", 1, lambda b: b"%%EOF" in b)
    ps = got[-1][1].decode("latin-1") if got else ""
    check(len(got) == 1 and ps.startswith("%!PS-Adobe-3.0"), "the office printer receives one PostScript job")
    check("*PageSize A4" in ps and "/PageSize[595 842]" in ps, "the job asks for an A4 sheet")
    check(ps.count("%%Page: ") == 1, "the bill takes one sheet (%d)" % ps.count("%%Page: "))
    # 210 mm at 300 dots an inch is 2480 dots across; 1753 rows at that scale
    # are 3506, drawn in bands of 256 rows of the picture (512 of the sheet).
    bands = [tuple(map(int, b)) for b in re.findall(r"\n(\d+) (\d+) scale\n", ps)]
    check(len(bands) == 7 and all(w == 2480 for w, _ in bands) and sum(h for _, h in bands) == 3506,
          "the picture is drawn 210 mm wide at the printer's resolution, in bands (%s)" % bands)
    check(len(got) == 1 and got[0][0].startswith("1-" + name + "."),
          "the bill's job is named after the product and the bill (%s)" % [n for n, _ in got])

    # A5 is asked of the driver through the printer's settings (the queue's
    # default is A4). ippeveprinter offers no A5 paper and refuses the job, so
    # the document is read where the scheduler keeps it, as Wine handed it over;
    # under Wine the job has left the Windows queue by then, so the program
    # cannot see the refusal (a real printer's status is tested with the fake).
    page = base64.b64encode(gray_png([[0] * 620 for _ in range(876)])).decode()
    status, body = call(port, "POST", "/api/sales/counter-bill-of-the-day/print",
                        {"key": "a5-bill", "layout": "a5", "printer": "Office Laser", "pages": [page]})
    check(status == 200, "the A5 bill is printed (%d %s)" % (status, body[:300]))
    ps = helpers.scheduled(3).decode("latin-1")
    check("*PageSize A5" in ps and "/PageSize[420 595]" in ps and ps.count("%%Page: ") == 1,
          "the A5 bill is one A5 sheet")
    # 148 mm at 300 dots an inch: 1748 dots across.
    bands = [tuple(map(int, b)) for b in re.findall(r"\n(\d+) (\d+) scale\n", ps)]
    check(bands and all(w == 1748 for w, _ in bands), "the A5 picture is 148 mm wide (%s)" % bands)


def main():
    wine_run, exe = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="zlm-win-print-")
    os.chmod(work, 0o755)  # the scheduler's backends run as lp when the test runs as root
    # Wine keeps the CUPS queues it finds in the prefix's registry and drops
    # those a later program does not find: this test's own prefix.
    base = os.environ.get("ZLM_WINEPREFIX") or os.path.join(
        os.environ.get("ZLM_WIN_CACHE") or os.path.expanduser("~/.cache/zelmora-win"), "wine")
    os.environ["ZLM_WINEPREFIX"] = base + "-print"
    os.environ["ZLM_MACHINE_SECRET_DIR"] = os.path.join(work, "secret")
    helpers = None
    try:
        helpers = Helpers(work)
        os.environ["CUPS_SERVER"] = "127.0.0.1:%d" % helpers.cups_port
        data = os.path.join(work, "shop")
        p = Program([wine_run, exe], work, ["-data", data, "-addr", "127.0.0.1:0", "-open=false", "-name", ""])
        try:
            port = p.port()
            check(port > 0, "the program starts and names its counter")
            if port:
                prints(port, helpers)
            else:
                print(p.text())
        finally:
            p.stop()
        if failures:
            print("The scheduler's warnings and errors:\n" + helpers.cups_log())
    finally:
        if helpers:
            helpers.stop()
        shutil.rmtree(work, ignore_errors=True)
    print("%d passed, %d failed" % (len(passes), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
