/*
 * Checks how print settings are read from stored text, cleaned, and kept in the database. Reading
 * stored text is lenient and falls back to defaults value by value, while reading a request body
 * throws on a wrong type. Writing cleans the settings first and returns what was stored, so a
 * later read equals that result and not the input.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "print/settings.h"
#include "sqlite/db.h"
#include "store/store.h"
#include "support/domain_calls.h"
#include "support/temp_dir.h"

namespace zlm::print {
namespace {

using core::Json;

TEST(PrintSettings, DefaultsWhenMissingOrUnreadable) {
  // The last text is valid JSON but no object, and counts as unreadable too.
  for (const char* stored : {"", "not json", "[1,2]"}) {
    Settings s = LoadSettings(stored);
    EXPECT_EQ(s, DefaultSettings()) << stored;
  }
  Json j = DefaultSettings().json();
  // Adding or dropping a setting changes this count.
  EXPECT_EQ(j.size(), 18u);
  EXPECT_TRUE(j["printers"].is_object());
  EXPECT_EQ(j["termsText"], "Goods once sold will not be taken back or exchanged.\nSubject to local jurisdiction.");
  EXPECT_EQ(j["logo"], true);
  EXPECT_EQ(j["terms"], false);
}

TEST(PrintSettings, StoredValuesOverDefaultsOneByOne) {
  // A value of the wrong type keeps only its own default.
  Settings s = LoadSettings(R"({"layout":"a5","logo":"yes","due":false,"lang":"fr","unknown":1})");
  EXPECT_EQ(s.Layout, "a5");
  EXPECT_TRUE(s.Logo);
  EXPECT_FALSE(s.Due);
  // The type is right but the language is not accepted, so it becomes empty.
  EXPECT_EQ(s.Lang, "");
}

TEST(PrintSettings, Normalize) {
  Settings s = DefaultSettings();
  s.Layout = "A4";
  s.Lang = "hi";
  std::string terms;
  // 2400 bytes, or 1800 once the carriage returns are gone, so the cut to 1000 still applies.
  for (int i = 0; i < 600; ++i) terms += "ab\r\n";
  s.TermsText = terms;
  // Only the first stays: a3 is no layout, the a4 name is empty and the a5 name has 261
  // characters, one over the limit.
  s.Printers = {{"thermal", "TM-T82"}, {"a3", "Big"}, {"a4", ""}, {"a5", std::string(261, 'x')}};
  s.KotPrinter = std::string(261, 'k');
  Settings n = s.Normalized();
  EXPECT_EQ(s.Layout, "A4");  // the original is left alone
  EXPECT_EQ(n.Layout, "");
  EXPECT_EQ(n.Lang, "hi");
  EXPECT_EQ(n.TermsText.size(), 1000u);
  EXPECT_EQ(n.TermsText.find('\r'), std::string::npos);
  EXPECT_EQ(n.Printers, (std::map<std::string, std::string>{{"thermal", "TM-T82"}}));
  EXPECT_EQ(n.KotPrinter, "");
  // Exactly at the limit, so it is kept whole.
  s.KotPrinter = std::string(260, 'k');
  EXPECT_EQ(s.Normalized().KotPrinter.size(), 260u);
}

TEST(PrintSettings, StrictReadRefusesWrongTypes) {
  Json body = Json::parse(R"({"logo":"yes"})");
  Settings s = DefaultSettings();
  EXPECT_THROW(s.read(core::JsonIn(body)), core::InvalidError);
}

TEST(PrintSettings, StoredAndReadBack) {
  testing::TempDir dir;
  auto st = store::Store::Open(dir / "zelmora.db", "");
  EXPECT_EQ(testing::readOn(*st, ReadSettings), DefaultSettings());
  Settings s = DefaultSettings();
  s.Layout = "a4";
  s.Lang = "xx";
  s.Printers["a4"] = "Office";
  Settings stored = testing::writeOn(*st, WriteSettings, s);
  EXPECT_EQ(stored.Lang, "");
  EXPECT_EQ(testing::readOn(*st, ReadSettings), stored);
  st->Close();
}

}  // namespace
}  // namespace zlm::print
