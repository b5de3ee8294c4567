/*
 * Lists printers and prints to them over IPP with libcups, both queues of a CUPS server and
 * printers reached at their own address. Printing follows one path: target turns a name into a
 * URI, then send checks state and formats, streams the document and polls the job until it ends or
 * the watch time runs out. RawPrint hands send its bytes unchanged, while PagePrint first lays
 * images out in a PDF. Operations open their own connections, and the trouble a printer reports
 * becomes a PrinterError code through CodeOfState.
 */
#include "platform/cups_spooler.h"

#include <cups/cups.h>
#include <cups/ipp.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <thread>

#include "platform/image_pdf.h"

namespace zlm::platform {
namespace {

// A point is 1/72 inch and an inch is 25.4 mm, so 80 mm comes to about 226.8 points.
constexpr double kPointsPerMM = 72.0 / 25.4;
// Paper no wider than this is a receipt roll, not a sheet.
constexpr int kRollWidthMM = 82;

// unique_ptr skips its deleter for null, so holding a failed connection in Http closes nothing.
struct HttpCloser {
  void operator()(http_t* h) const { httpClose(h); }
};
struct IppDeleter {
  void operator()(ipp_t* i) const { ippDelete(i); }
};
using Http = std::unique_ptr<http_t, HttpCloser>;
using Ipp = std::unique_ptr<ipp_t, IppDeleter>;

// The lambda takes unsigned char because tolower is undefined for negative values, which bytes
// above 127 can be as plain char.
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

struct Address {
  std::string host, resource;
  int port = 0;
};

Address parseURI(const std::string& uri) {
  char scheme[32], user[256], host[256], resource[1024];
  int port = 0;
  if (httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof scheme, user, sizeof user, host, sizeof host,
                      &port, resource, sizeof resource) < HTTP_URI_STATUS_OK)
    throw PrinterError("failed", "", "bad printer address " + uri);
  return {host, resource, port};
}

// A printer that asks for a password is refused, never answered from the
// console: libcups would otherwise prompt on the terminal the program was
// started from and hold the request until someone typed. The callback is
// kept per thread by libcups, so each connection sets it.
void neverPrompt() {
  cupsSetPasswordCB2([](const char*, http_t*, const char*, const char*, void*) -> const char* { return nullptr; },
                     nullptr);
}

// Waits at most 5000 ms for the connection. Failure throws here, so the result is never empty,
// unlike that of connectServer.
Http connectTo(const std::string& host, int port, const std::string& printer) {
  neverPrompt();
  http_t* h = httpConnect2(host.c_str(), port, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1, 5000, nullptr);
  if (!h) throw PrinterError("offline", printer, cupsLastErrorString());
  return Http(h);
}

// Returns an empty Http on failure, since callers differ in what a missing server means: Printers
// can go on with its direct printers, target reports no_printer, send and sheet report offline.
Http connectServer() {
  neverPrompt();
  return Http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 5000, nullptr));
}

// A null attribute gives an empty list, so the result of ippFindAttribute can be passed in
// unchecked.
std::vector<std::string> texts(ipp_attribute_t* a) {
  std::vector<std::string> out;
  for (int i = 0; a && i < ippGetCount(a); ++i)
    if (const char* s = ippGetString(a, i, nullptr)) out.emplace_back(s);
  return out;
}

// IPP_TAG_ZERO matches a value of any type, which matters for attributes such as media-default
// that may be a keyword or a name. Absent attributes give an empty string.
std::string text(ipp_t* r, const char* name) {
  ipp_attribute_t* a = ippFindAttribute(r, name, IPP_TAG_ZERO);
  const char* s = a ? ippGetString(a, 0, nullptr) : nullptr;
  return s ? s : "";
}

// What one printer says about itself.
struct State {
  // 3 is the idle state of IPP. With accepting true and no reasons, a printer that leaves these
  // attributes out counts as ready.
  int state = 3;
  std::vector<std::string> reasons;
  bool accepting = true;
  std::vector<std::string> formats;
  std::string driver, form, deviceURI;
};

State readState(ipp_t* attrs) {
  State s;
  if (auto* a = ippFindAttribute(attrs, "printer-state", IPP_TAG_ENUM)) s.state = ippGetInteger(a, 0);
  s.reasons = texts(ippFindAttribute(attrs, "printer-state-reasons", IPP_TAG_ZERO));
  if (auto* a = ippFindAttribute(attrs, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN)) s.accepting = ippGetBoolean(a, 0);
  s.formats = texts(ippFindAttribute(attrs, "document-format-supported", IPP_TAG_ZERO));
  s.driver = text(attrs, "printer-make-and-model");
  s.form = text(attrs, "media-default");
  s.deviceURI = text(attrs, "device-uri");
  return s;
}

// Asked for both when listing queues and when asking one printer. An attribute read by readState
// or Printers must be named here, or it may be missing from the answer and silently fall back to
// its default.
const char* const kAttrs[] = {"printer-name",        "printer-state",           "printer-state-reasons",
                              "printer-is-accepting-jobs", "document-format-supported", "printer-make-and-model",
                              "media-default",       "device-uri",              "printer-type"};

// IPP wants charset and language first, which ippNewRequest adds, and the printer's URI right
// after them. Callers therefore append their own attributes to the finished request.
Ipp request(ipp_op_t op, const std::string& uri) {
  Ipp req(ippNewRequest(op));
  ippAddString(req.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(req.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  return req;
}

// Asks for the printer's attributes; a printer that cannot be reached is offline.
State askPrinter(http_t* h, const std::string& uri, const std::string& resource, const std::string& name) {
  Ipp req = request(IPP_OP_GET_PRINTER_ATTRIBUTES, uri);
  ippAddStrings(req.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(kAttrs)), nullptr, kAttrs);
  // cupsDoRequest frees the request whether or not it succeeds, so ownership is released to it;
  // the response is ours to delete.
  Ipp resp(cupsDoRequest(h, req.release(), resource.c_str()));
  // The success codes of IPP run up to this one, so an answer that merely ignored some requested
  // attributes still counts.
  if (!resp || cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) {
    if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) throw PrinterError("not_found", name);
    throw PrinterError("offline", name, cupsLastErrorString());
  }
  return readState(resp.get());
}

// Tries the name as a PWG, then a legacy, then a PPD size. libcups gives widths in hundredths of a
// millimetre: iso_a4_210x297mm has 21000, which returns 210. Zero means the width is unknown.
double paperWidthMM(const std::string& form) {
  if (form.empty()) return 0;
  pwg_media_t* m = pwgMediaForPWG(form.c_str());
  if (!m) m = pwgMediaForLegacy(form.c_str());
  if (!m) m = pwgMediaForPPD(form.c_str());
  return m ? m->width / 100.0 : 0;
}

// Only the offline code sets p.offline; a printer that is paused or out of paper is still listed
// as online.
Printer describe(const std::string& name, const std::string& port, const State& s, bool isDefault) {
  Printer p;
  p.name = name;
  p.isDefault = isDefault;
  p.port = port;
  p.driver = s.driver;
  Classified c = Classify(name, s.driver, port, s.form, paperWidthMM(s.form));
  p.kind = c.kind;
  p.dots = c.dots;
  p.offline = CodeOfState(s.state, s.reasons, s.accepting) == "offline";
  return p;
}

// IPP may end a reason with its severity: media-empty-error becomes media-empty, so CodeOfState
// compares bare names.
std::string reasonName(const std::string& r) {
  for (const char* suffix : {"-report", "-error"})
    if (r.ends_with(suffix)) return r.substr(0, r.size() - std::string_view(suffix).size());
  return r;
}

bool has(const std::vector<std::string>& list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

}  // namespace

// An empty result means ready to print. Warnings are dropped first, so media-empty-warning stops
// nothing. The first match wins, which puts concrete causes before general ones: a stopped printer
// with media-empty gives paper_out, not paused.
std::string CodeOfState(int state, const std::vector<std::string>& reasons, bool accepting) {
  std::vector<std::string> rs;
  for (const auto& r : reasons)
    if (!r.ends_with("-warning")) rs.push_back(reasonName(r));
  auto any = [&](std::initializer_list<std::string_view> names) {
    return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return has(rs, n); });
  };
  if (any({"media-empty", "media-needed"})) return "paper_out";
  if (any({"media-jam"})) return "paper_jam";
  if (any({"door-open", "cover-open", "interlock-open"})) return "door_open";
  if (any({"toner-empty", "marker-supply-empty"})) return "no_toner";
  if (any({"offline", "connecting-to-device", "shutdown", "timed-out"})) return "offline";
  if (state == IPP_PSTATE_STOPPED || any({"paused", "moving-to-paused"})) return "paused";
  if (!accepting) return "offline";
  return "";
}

std::vector<Printer> CupsSpooler::Printers() {
  std::vector<Printer> out;
  if (o_.useServer) {
    Http h = connectServer();
    // A missing server is an error only when there is no direct printer to list instead.
    if (!h && o_.direct.empty()) throw PrinterError("unsupported", "", "no CUPS server");
    if (h) {
      Ipp req(ippNewRequest(IPP_OP_CUPS_GET_PRINTERS));
      ippAddStrings(req.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                    static_cast<int>(std::size(kAttrs)), nullptr, kAttrs);
      Ipp resp(cupsDoRequest(h.get(), req.release(), "/"));
      ipp_status_t st = cupsLastError();
      // A server without any queue may answer not found, which is taken as an empty list.
      if (!resp || (st > IPP_STATUS_OK_EVENTS_COMPLETE && st != IPP_STATUS_ERROR_NOT_FOUND))
        throw PrinterError("failed", "", cupsLastErrorString());
      // The answer is one flat list of attributes in which each unbroken run of the printer group
      // is one printer. Copying a run into a message of its own lets the lookups by name find that
      // printer's values and not those of the first one. The inner loop has already moved past the
      // run, so skipping a nameless printer cannot loop forever.
      for (ipp_attribute_t* a = ippFirstAttribute(resp.get()); a;) {
        while (a && ippGetGroupTag(a) != IPP_TAG_PRINTER) a = ippNextAttribute(resp.get());
        if (!a) break;
        Ipp one(ippNew());
        for (; a && ippGetGroupTag(a) == IPP_TAG_PRINTER; a = ippNextAttribute(resp.get()))
          ippCopyAttribute(one.get(), a, 0);
        std::string name = text(one.get(), "printer-name");
        if (name.empty()) continue;
        int type = 0;
        if (auto* t = ippFindAttribute(one.get(), "printer-type", IPP_TAG_ENUM)) type = ippGetInteger(t, 0);
        State s = readState(one.get());
        out.push_back(describe(name, s.deviceURI, s, (type & CUPS_PRINTER_DEFAULT) != 0));
      }
    }
  }
  for (const Direct& d : o_.direct) {
    try {
      Address at = parseURI(d.uri);
      Http h = connectTo(at.host, at.port, d.name);
      State s = askPrinter(h.get(), d.uri, at.resource, d.name);
      out.push_back(describe(d.name, d.uri, s, false));
    } catch (const PrinterError&) {
      // A direct printer that cannot be asked stays in the list. The default State reads as ready,
      // so offline is set by hand.
      Printer p = describe(d.name, d.uri, State{}, false);
      p.offline = true;
      out.push_back(p);
    }
  }
  return out;
}

// Direct printers come first, so one hides a server queue of the same name. An empty name means
// the first direct printer when no server is used, otherwise the server's default queue. Whether a
// named queue exists is not checked here; askPrinter finds out and throws not_found.
CupsSpooler::Target CupsSpooler::target(const std::string& printer) {
  for (const Direct& d : o_.direct)
    if (sameName(d.name, printer) || (printer.empty() && !o_.useServer)) return {d.name, d.uri};
  std::string name = printer;
  if (o_.useServer && name.empty()) {
    Http h = connectServer();
    const char* def = h ? cupsGetDefault2(h.get()) : nullptr;
    if (!def) throw PrinterError("no_printer", "");
    name = def;
  }
  if (!o_.useServer || name.empty()) throw PrinterError(printer.empty() ? "no_printer" : "not_found", printer);
  char uri[1024];
  // Assembling the URI also escapes the name: a queue called Front desk ends in
  // /printers/Front%20desk.
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                   name.c_str());
  return {name, uri};
}

// A null paper means raw data and decides how strictly the format is checked. Returning normally
// means the job completed, could not be watched, or was still unfinished without a reported
// problem when the watch time ended.
void CupsSpooler::send(const Target& t, const std::string& title, const std::string& format, std::string_view data,
                       const Paper* paper) {
  Address at = parseURI(t.uri);
  // This path is the one target builds for queues, which are reached through the configured server
  // and its encryption setting rather than the host in the URI.
  bool viaServer = at.resource.starts_with("/printers/");
  Http h = viaServer ? connectServer() : connectTo(at.host, at.port, t.name);
  if (!h) throw PrinterError("offline", t.name, cupsLastErrorString());

  State s = askPrinter(h.get(), t.uri, at.resource, t.name);
  // Checked before any data goes out, so a printer in trouble is refused with its code instead of
  // collecting jobs in its queue.
  if (std::string code = CodeOfState(s.state, s.reasons, s.accepting); !code.empty())
    throw PrinterError(code, t.name);
  bool raw = paper == nullptr;
  std::string fmt = format;
  // An empty format list refuses raw data but lets a PDF through, leaving the decision to the
  // answer to the print request.
  if (raw) {
    // Only a queue that names the raw type passes bytes on untouched; any
    // other would filter or guess the type of the bytes.
    if (!has(s.formats, fmt)) throw RawNotAcceptedError();
  } else if (!s.formats.empty() && !has(s.formats, fmt)) {
    throw PrinterError("failed", t.name, "the printer takes no " + fmt);
  }

  Ipp req = request(IPP_OP_PRINT_JOB, t.uri);
  ippAddString(req.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, JobName(o_.product, title).c_str());
  ippAddString(req.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, fmt.c_str());
  // Any size other than these two sends no media attribute, so the printer's own default applies.
  if (paper && paper->size == 9) ippAddString(req.get(), IPP_TAG_JOB, IPP_TAG_KEYWORD, "media", nullptr, "iso_a4_210x297mm");
  if (paper && paper->size == 11) ippAddString(req.get(), IPP_TAG_JOB, IPP_TAG_KEYWORD, "media", nullptr, "iso_a5_148x210mm");

  Ipp resp;
  // Unlike cupsDoRequest, cupsSendRequest leaves the request with its caller, so req keeps it. The
  // continue status means the document bytes may follow.
  if (cupsSendRequest(h.get(), req.get(), at.resource.c_str(), CUPS_LENGTH_VARIABLE) == HTTP_STATUS_CONTINUE) {
    bool written = true;
    // Writes blocks of up to 65536 bytes: 150000 bytes go as 65536, 65536 and 18928. Any status
    // but continue stops the loop, and no response is then read.
    for (std::size_t off = 0; off < data.size() && written; off += 65536) {
      std::size_t n = std::min<std::size_t>(65536, data.size() - off);
      written = cupsWriteRequestData(h.get(), data.data() + off, n) == HTTP_STATUS_CONTINUE;
    }
    if (written && httpFlushWrite(h.get()) >= 0) resp.reset(cupsGetResponse(h.get(), at.resource.c_str()));
  }
  ipp_status_t st = resp ? ippGetStatusCode(resp.get()) : cupsLastError();
  if (!resp || st > IPP_STATUS_OK_EVENTS_COMPLETE) {
    // A printer may refuse the type only now, despite having listed it, so this throws the same
    // error as the earlier check.
    if (raw && (st == IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED || st == IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES))
      throw RawNotAcceptedError();
    if (st == IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS) throw PrinterError("offline", t.name, cupsLastErrorString());
    if (st == IPP_STATUS_ERROR_NOT_FOUND) throw PrinterError("not_found", t.name);
    if (st == IPP_STATUS_ERROR_FORBIDDEN || st == IPP_STATUS_ERROR_NOT_AUTHORIZED ||
        st == IPP_STATUS_ERROR_NOT_AUTHENTICATED)
      throw PrinterError("access_denied", t.name, cupsLastErrorString());
    throw PrinterError("failed", t.name, cupsLastErrorString());
  }
  int job = 0;
  if (auto* a = ippFindAttribute(resp.get(), "job-id", IPP_TAG_INTEGER)) job = ippGetInteger(a, 0);
  // Without a job id there is nothing to watch, and the accepted request counts as success.
  if (job <= 0) return;

  // Watch the job: done, or a printer problem, within the watch time.
  auto deadline = std::chrono::steady_clock::now() + o_.watch;
  while (std::chrono::steady_clock::now() < deadline) {
    Ipp q = request(IPP_OP_GET_JOB_ATTRIBUTES, t.uri);
    ippAddInteger(q.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
    Ipp jr(cupsDoRequest(h.get(), q.release(), at.resource.c_str()));
    // A failed query leaves the job as processing; if the printer is unreachable, askPrinter below
    // throws offline.
    int state = IPP_JSTATE_PROCESSING;
    if (jr)
      if (auto* a = ippFindAttribute(jr.get(), "job-state", IPP_TAG_ENUM)) state = ippGetInteger(a, 0);
    if (state == IPP_JSTATE_COMPLETED) return;
    State now = askPrinter(h.get(), t.uri, at.resource, t.name);
    // Accepting is passed as true because a queue closed to new jobs can still finish this one.
    std::string code = CodeOfState(now.state, now.reasons, true);
    if (state == IPP_JSTATE_CANCELED || state == IPP_JSTATE_ABORTED)
      throw PrinterError(code.empty() ? "failed" : code, t.name, "job ended unprinted");
    // The job is cancelled before the error is thrown. Left in the queue, it could print once the
    // paper is refilled, and a caller who had tried again would get it twice. The outcome of the
    // cancel is ignored so that the printer's problem is what gets reported.
    if (!code.empty()) {
      Ipp c = request(IPP_OP_CANCEL_JOB, t.uri);
      ippAddInteger(c.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
      Ipp ignored(cupsDoRequest(h.get(), c.release(), at.resource.c_str()));
      throw PrinterError(code, t.name);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

// The null paper puts send in raw mode.
void CupsSpooler::RawPrint(const std::string& printer, const std::string& title, std::string_view bytes) {
  send(target(printer), title, "application/vnd.cups-raw", bytes, nullptr);
}

// Gives the size of the printer's default paper for centring a receipt. An unknown form counts as
// A4. A form at most 82 mm wide is a roll: 80 mm is 8000 hundredths, under the limit of 8200, and
// returns an empty Sheet.
CupsSpooler::Sheet CupsSpooler::sheet(const Target& t) {
  Address at = parseURI(t.uri);
  Http h = at.resource.starts_with("/printers/") ? connectServer() : connectTo(at.host, at.port, t.name);
  if (!h) throw PrinterError("offline", t.name, cupsLastErrorString());
  std::string form = askPrinter(h.get(), t.uri, at.resource, t.name).form;
  pwg_media_t* m = form.empty() ? nullptr : pwgMediaForPWG(form.c_str());
  if (!m && !form.empty()) m = pwgMediaForLegacy(form.c_str());
  if (!m || m->width <= 0 || m->length <= 0) return {210, 297};
  // A roll (a receipt printer whose driver takes no raw data) has no sheet.
  if (form.starts_with("roll_") || m->width <= kRollWidthMM * 100) return {};
  return {m->width / 100.0, m->length / 100.0};
}

namespace {

// Rows from up to but not including to of an image.
Image rowsOf(const Image& img, int from, int to) {
  // Each pixel has four samples, and row counts samples rather than bytes, so the same offsets fit
  // the 8-bit and the 16-bit vector. The caller keeps from and to within the image.
  Image out{img.width, to - from, {}, {}};
  std::size_t row = static_cast<std::size_t>(img.width) * 4;
  if (!img.rgba16.empty())
    out.rgba16.assign(img.rgba16.begin() + row * from, img.rgba16.begin() + row * to);
  else
    out.rgba.assign(img.rgba.begin() + row * from, img.rgba.begin() + row * to);
  return out;
}

}  // namespace

void CupsSpooler::PagePrint(const std::string& printer, const std::string& title, const PageSource& pages,
                            const Paper& paper) {
  // Resolved once, so the paper measured and the printer used are the same even if the default
  // changes meanwhile.
  Target t = target(printer);
  // A receipt on roll paper (no height) goes to a page printer as a page of
  // the printer's own paper with the receipt centred across it from the top,
  // running on over more sheets when it is longer than one.
  Sheet onto = paper.heightMM > 0 ? Sheet{} : sheet(t);
  ImagePdf pdf;
  for (std::size_t i = 0; i < pages.count(); ++i) {
    Image img = pages.page(i);
    // Skipping empty images also protects the divisions by width and height below; if none is
    // left, the page check at the end throws.
    if (img.width <= 0 || img.height <= 0) continue;
    double drawW = paper.widthMM * kPointsPerMM;
    double drawH = drawW * img.height / img.width;
    if (paper.heightMM > 0) {
      double pageW = std::max(drawW, (paper.size ? paper.widthMM : paper.widthMM) * kPointsPerMM);
      double pageH = paper.heightMM * kPointsPerMM;
      // PDF measures upwards from the bottom left corner, so pageH - drawH puts the top of the
      // image at the top of the page.
      pdf.add(img, pageW, pageH, (pageW - drawW) / 2, pageH - drawH, drawW, drawH);
    } else if (onto.widthMM > 0) {
      double pageW = onto.widthMM * kPointsPerMM, pageH = onto.heightMM * kPointsPerMM;
      // A receipt wider than the sheet is shrunk to fit, and the height is worked out again to
      // keep its proportions.
      drawW = std::min(drawW, pageW);
      drawH = drawW * img.height / img.width;
      double x = (pageW - drawW) / 2, perRow = drawH / img.height;
      // Each sheet gets the source rows that show on it; a row cut by the
      // sheet's edge goes on both sheets, the page clipping each part.
      for (double top = 0; top < drawH; top += pageH) {
        // Rounding down here and up for the end makes a cut row appear twice. With pageH 842 and
        // perRow 0.3 the edge falls at row 2806.67: the first sheet takes rows 0 to 2806, the
        // second starts at 2806.
        int from = static_cast<int>(std::floor(top / perRow));
        int to = std::min(img.height, static_cast<int>(std::ceil((top + pageH) / perRow)));
        // Floating-point rounding near the end can leave no rows, which would otherwise add an
        // empty image.
        if (to <= from) break;
        // The bottom edge of the strip may lie below the page: in the same example it is 842 -
        // 2807 * 0.3, or -0.1, so the cut row hangs over by a third of its height.
        pdf.add(rowsOf(img, from, to), pageW, pageH, x, pageH + top - to * perRow, drawW, (to - from) * perRow);
      }
    } else {
      // On a roll the page is exactly as large as the image.
      pdf.add(img, drawW, drawH);
    }
  }
  if (pdf.pages() == 0) throw PrinterError("failed", t.name, "no pages");
  // Passing the paper, even one without a height, selects the page mode of send.
  send(t, title, "application/pdf", pdf.finish(), &paper);
}

// Sets only the product, which send puts into job names through JobName; the other options keep
// their defaults.
std::shared_ptr<Spooler> System(const std::string& product) {
  CupsSpooler::Options o;
  o.product = product;
  return std::make_shared<CupsSpooler>(std::move(o));
}

}  // namespace zlm::platform
