#include "api/tables.h"
#include "api/http_names.h"

#include <re2/re2.h>

#include <vector>

namespace zlm::api {
namespace {

const RE2& plainRuns() {
  static const RE2 re("[^A-Za-z0-9._-]+");
  return re;
}

const RE2& unsafeRuns() {
  static const RE2 re(R"([\\/:*?"<>|\x00-\x1f]+)");
  return re;
}

std::string trim(std::string s, std::string_view cut) {
  auto b = s.find_first_not_of(cut);
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(cut);
  return s.substr(b, e - b + 1);
}

}  // namespace

std::string plainFileName(std::string_view name) {
  std::string s(name);
  RE2::GlobalReplace(&s, plainRuns(), "-");
  return trim(s, "-");
}

std::string utf8FileName(std::string_view name) {
  std::string s(name);
  RE2::GlobalReplace(&s, unsafeRuns(), "-");
  return trim(s, "- .");
}

std::string pdfFileName(std::string_view name) {
  std::string s(name);
  RE2::GlobalReplace(&s, unsafeRuns(), " ");
  return s;
}

bool importGSTIN(std::string_view s) {
  static const RE2 re(R"(^\d{2}[A-Z]{5}\d{4}[A-Z][1-9A-Z]Z[0-9A-Z]$)");
  return RE2::FullMatch(s, re);
}

bool importPAN(std::string_view s) {
  static const RE2 re(R"(^[A-Z]{5}\d{4}[A-Z]$)");
  return RE2::FullMatch(s, re);
}

core::Time spreadsheetDayZero() {
  // Days from 1899-12-30 to 1970-01-01.
  return core::Time(std::chrono::seconds(-25569LL * 86400));
}

const std::map<std::string, std::string>& waNoteLabel() {
  static const std::map<std::string, std::string> m{{"en", "Note"}, {"hi", "नोट"}, {"ar", "ملاحظة"}};
  return m;
}

const std::map<std::string, std::string>& waCustomerWord() {
  static const std::map<std::string, std::string> m{{"en", "Customer"}, {"hi", "ग्राहक"}, {"ar", "العميل"}};
  return m;
}

const std::set<std::string>& waAlwaysPlaceholders() {
  static const std::set<std::string> s{"paid", "due", "balance", "phone"};
  return s;
}

std::vector<std::string> waPlaceholders(std::string_view tmpl) {
  static const RE2 re{std::string(kWAPlaceholder)};
  std::vector<std::string> out;
  re2::StringPiece in(tmpl.data(), tmpl.size());
  std::string name;
  while (RE2::FindAndConsume(&in, re, &name)) out.push_back(name);
  return out;
}

const std::map<std::string, std::string>& gdriveFailures() {
  static const std::map<std::string, std::string> m{
      {"gd_revoked", "Google Drive access was removed. Please sign in with Google again."},
      {"gd_full", "Your Google Drive is full. Free some space in it, or get more space from Google."},
      {"gd_offline", "Could not reach Google. Check the internet."},
      {"gd_failed", "Google Drive did not take the backup."},
      {"gd_off", "Google Drive is not connected."},
      {"gd_unset", "Google Drive backup is not switched on in this copy."},
  };
  return m;
}

}  // namespace zlm::api
