/*
 * Exercises Base64 text, file reads and writes, folder creation and JSON dumping against fixed
 * expected results. The file test works inside one temporary folder, and its steps build on each
 * other: the content saved by the first write is what the failed second write must leave readable.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "core/base64.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/json.h"
#include "support/file_mode.h"
#include "support/temp_dir.h"

namespace zlm::core {
namespace {

TEST(Base64, RoundTripAndStrictness) {
  const std::pair<std::string, std::string> known[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xff\xfe", "//4="}};
  for (const auto& [plain, text] : known) {
    EXPECT_EQ(Base64Encode(plain), text);
    // The junk shows that decoding replaces what the string held: for the empty text, out must end
    // up empty.
    std::string out = "junk";
    ASSERT_TRUE(Base64Decode(text, out)) << text;
    EXPECT_EQ(out, plain);
  }
  std::string out;
  // Line breaks are skipped, and a padded group may follow a full one: Zm9v gives foo, Zg== gives
  // f.
  EXPECT_TRUE(Base64Decode("Zm9v\r\nZg==", out));
  EXPECT_EQ(out, "foof");
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v=", "Z=g=", "Zm@v", "Zg==Zm9v"})
    EXPECT_FALSE(Base64Decode(bad, out)) << bad;
}

TEST(Files, AtomicWriteAndRead) {
  zlm::testing::TempDir tmp;
  const std::string path = tmp / "state.json";
  std::string got;
  // A missing file is reported by the return value, while reading a folder further down throws.
  EXPECT_FALSE(ReadFile(path, got));

  // A stale .tmp with wide permission must not pass its permission on.
  std::ofstream(path + ".tmp") << "stale";
  std::filesystem::permissions(path + ".tmp", std::filesystem::perms(0666));
  WriteFileAtomic(path, "secret", 0600);
  ASSERT_TRUE(ReadFile(path, got));
  EXPECT_EQ(got, "secret");
  if (auto mode = zlm::testing::PermissionBits(path)) { EXPECT_EQ(*mode, 0600u); }
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

  // A failed write leaves the old file as it was.
  std::filesystem::create_directory(path + ".tmp");
  // The folder now occupying the .tmp name makes this write fail before the target is touched.
  EXPECT_THROW(WriteFileAtomic(path, "new", 0600), Error);
  ASSERT_TRUE(ReadFile(path, got));
  EXPECT_EQ(got, "secret");

  EXPECT_THROW(ReadFile(tmp.path(), got), Error);  // a folder is no file

  MakeDirs(tmp / "a/b/c", 0755);
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "a/b/c"));
  // Creating folders that already exist must not throw.
  MakeDirs(tmp / "a/b/c", 0755);
}

TEST(Json, IndentedLikeStateFiles) {
  Json v = Json::object();
  v["a"] = 1;
  v["b"] = Json::array({"x&y", Json::object()});
  v["c"] = Json::array();
  v["d"] = Json::object({{"e", nullptr}});
  EXPECT_EQ(DumpJsonIndent(v),
            "{\n  \"a\": 1,\n  \"b\": [\n    \"x\\u0026y\",\n    {}\n  ],\n  \"c\": [],\n"
            "  \"d\": {\n    \"e\": null\n  }\n}");
  EXPECT_EQ(DumpJson(v), "{\"a\":1,\"b\":[\"x\\u0026y\",{}],\"c\":[],\"d\":{\"e\":null}}");
}

}  // namespace
}  // namespace zlm::core
