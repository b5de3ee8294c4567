// The backup file: what is written reads back whole, and a file changed in
// any byte, cut or lengthened is refused without leaving anything behind.
#include <fcntl.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "backup/file.h"
#include "core/files.h"
#include "keys/keys.h"
#include "support/file_mode.h"
#include "support/temp_dir.h"

namespace zlm::backup {
namespace {
namespace filetest {

namespace fs = std::filesystem;

const std::string kKey(32, '\x5a');

std::string slurp(const std::string& path) {
  std::string out;
  EXPECT_TRUE(core::ReadFile(path, out)) << path;
  return out;
}

void spit(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

Header header() {
  Header h;
  h.Product = "restaurant";
  h.ProductName = "Zelmora Restaurant";
  h.Customer = 4711;
  h.KeyID = keys::KeyID(kKey);
  h.Salt = NewSalt();
  h.Created = "2026-12-14T09:30:00+05:30";
  h.App = "1.0.0";
  h.Kind = "manual";
  return h;
}

// A backup of body made by write.
struct Made {
  testing::TempDir dir;
  std::string body, path{dir / "b.zlmbak"}, out{dir / "out.db"};
  Header h = header();
  explicit Made(std::size_t n = 3000) {
    std::mt19937 rng(7);
    for (std::size_t i = 0; i < n; ++i) body.push_back(static_cast<char>(rng()));
    spit(dir / "copy.db", body);
    core::Fd f(core::OpenFd(path, O_WRONLY | O_CREAT | O_TRUNC, 0600));
    Write(f.fd, dir / "copy.db", kKey, h);
  }
};

// A file of the given header text (any body of the length it claims).
std::string craft(const std::string& json, int64_t size = 3) {
  uint32_t n = static_cast<uint32_t>(json.size());
  std::string f = "ZLMBAK01";
  for (int i = 3; i >= 0; --i) f.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  return f + json + std::string(static_cast<std::size_t>(size), 'b') + std::string(32, 't');
}

TEST(File, ReadsBackWhatWasWritten) {
  Made m;
  const std::string file = slurp(m.path);
  const std::string json = m.h.json();
  // Magic, big-endian length, the compact header in its key order, body, tag.
  ASSERT_EQ(file.size(), 12 + json.size() + m.body.size() + 32);
  EXPECT_EQ(file.substr(0, 8), "ZLMBAK01");
  EXPECT_EQ(static_cast<unsigned char>(file[10]) * 256 + static_cast<unsigned char>(file[11]), json.size());
  EXPECT_EQ(file.substr(12, json.size()),
            R"({"v":1,"product":"restaurant","productName":"Zelmora Restaurant","customer":4711,"keyId":")" +
                keys::KeyID(kKey) + R"(","salt":")" + m.h.Salt +
                R"(","created":"2026-12-14T09:30:00+05:30","app":"1.0.0","kind":"manual","size":3000})");
  EXPECT_EQ(file.substr(12 + json.size(), m.body.size()), m.body);

  Header r = ReadHeader(m.path);
  EXPECT_EQ(r.json(), json);
  EXPECT_EQ(Extract(m.path, kKey, m.out), m.h.dbKey(kKey));
  EXPECT_EQ(slurp(m.out), m.body);
  if (auto mode = testing::PermissionBits(m.out)) { EXPECT_EQ(*mode, 0600u); }
  // The two keys differ from each other and from the data key.
  EXPECT_NE(m.h.dbKey(kKey), m.h.macKey(kKey));
  EXPECT_NE(m.h.dbKey(kKey), kKey);
}

// A copy of several megabytes passes through the writing in pieces: the
// body comes out whole and in order, and the tag is the HMAC-SHA256 of all
// before it, computed here in one call.
TEST(File, ALargeCopyIsWrittenWholeUnderItsTag) {
  for (std::size_t n : {std::size_t(1) << 20, (std::size_t(5) << 20) + 777}) {
    Made m(n);
    const std::string file = slurp(m.path);
    const std::size_t headEnd = 12 + m.h.json().size();
    ASSERT_EQ(file.size(), headEnd + n + 32) << n;
    EXPECT_TRUE(file.compare(headEnd, n, m.body) == 0) << n;
    const std::string key = m.h.macKey(kKey);
    unsigned char tag[32];
    unsigned int len = 0;
    ASSERT_NE(HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
                   reinterpret_cast<const unsigned char*>(file.data()), headEnd + n, tag, &len),
              nullptr);
    ASSERT_EQ(len, 32u);
    EXPECT_EQ(file.substr(headEnd + n), std::string(reinterpret_cast<const char*>(tag), 32)) << n;
    EXPECT_EQ(Extract(m.path, kKey, m.out), m.h.dbKey(kKey));
  }
}

// A body written into the file in place, between the head and a tag that
// takes in the body piece by piece as it is written, makes the file Write
// makes of the same body; the tag is checked against OpenSSL's one-shot HMAC
// of the file.
TEST(File, ABackupWrittenInPlaceIsTheSameFile) {
  for (std::size_t n : {std::size_t(5), (std::size_t(5) << 20) + 777}) {
    Made m(n);
    testing::TempDir dir;
    const std::string path = dir / "in-place.zlmbak";
    core::Fd f(core::OpenFd(path, O_RDWR | O_CREAT | O_TRUNC, 0600));
    const int fd = f.fd;
    ASSERT_GE(fd, 0);
    Header h = m.h;
    const int64_t at = WriteHead(fd, h);
    EXPECT_EQ(at, static_cast<int64_t>(12 + h.json().size())) << n;
    WriteAt(fd, m.body, at);
    BodyTag body(h, kKey);
    for (std::size_t from = 0; from < n; from += 1000003)
      body.Add(m.body.data() + from, std::min<std::size_t>(1000003, n - from));
    EXPECT_EQ(body.Added(), static_cast<int64_t>(n));
    const std::string tag = body.Final();
    WriteAt(fd, tag, at + static_cast<int64_t>(n));
    // A body that does not add up to the header's size has no tag.
    for (std::size_t len : {n - 1, n + 1}) {
      BodyTag other(h, kKey);
      other.Add(std::string(len, 'b').data(), len);
      EXPECT_THROW(other.Final(), core::Error) << len;
    }
    ASSERT_EQ(f.close(), 0);
    const std::string file = slurp(path);
    EXPECT_TRUE(file == slurp(m.path)) << n;
    const std::string key = h.macKey(kKey);
    unsigned char want[32];
    unsigned int len = 0;
    ASSERT_NE(HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
                   reinterpret_cast<const unsigned char*>(file.data()), file.size() - 32, want, &len),
              nullptr);
    EXPECT_EQ(tag, std::string(reinterpret_cast<const char*>(want), 32)) << n;
    EXPECT_EQ(Extract(path, kKey, dir / "out.db"), h.dbKey(kKey));
    EXPECT_TRUE(slurp(dir / "out.db") == m.body) << n;
  }
}

// A destination that cannot be written ends the writing with its error.
TEST(File, AFailedWriteEndsTheWriting) {
  testing::TempDir dir;
  std::string body((std::size_t(6) << 20) + 5, 'q');
  spit(dir / "copy.db", body);
  spit(dir / "ro", "");
  core::Fd f(core::OpenFd(dir / "ro", O_RDONLY));
  ASSERT_GE(f.fd, 0);
  Header h = header();
  EXPECT_THROW(Write(f.fd, dir / "copy.db", kKey, h), core::Error);
}

TEST(File, EveryChangedByteIsRefusedAndLeavesNoOutput) {
  Made m(300);
  const std::string good = slurp(m.path);
  const std::size_t headEnd = 12 + m.h.json().size();
  for (std::size_t i = 0; i < good.size(); ++i) {
    for (unsigned char flip : {i % 2 ? 0x01 : 0x80}) {
      std::string bad = good;
      bad[i] = static_cast<char>(bad[i] ^ flip);
      spit(m.path, bad);
      bool refused = false;
      std::string what;
      try {
        ReadHeader(m.path);
        Extract(m.path, kKey, m.out);
      } catch (const NotBackupError& e) {
        refused = true, what = e.what();
      } catch (const DamagedError& e) {
        refused = true, what = e.what();
      } catch (const core::WrongKeyError& e) {
        refused = true, what = e.what();
      }
      ASSERT_TRUE(refused) << "byte " << i;
      ASSERT_FALSE(fs::exists(m.out)) << "byte " << i;
      // Past the header the header still reads, and only the tag tells.
      if (i >= headEnd) {
        ASSERT_EQ(what, "the backup file is damaged") << "byte " << i;
      }
    }
  }
}

TEST(File, ACutOrLengthenedFileIsDamagedOrNoBackup) {
  Made m(200);
  const std::string good = slurp(m.path);
  const std::size_t headEnd = 12 + m.h.json().size();
  for (std::size_t n = 0; n < good.size(); ++n) {
    spit(m.path, good.substr(0, n));
    if (n < headEnd) {
      EXPECT_THROW(ReadHeader(m.path), NotBackupError) << n;
    } else {
      EXPECT_THROW(ReadHeader(m.path), DamagedError) << n;
      // Even a reader that skips the length check finds it short.
      EXPECT_THROW(Extract(m.path, kKey, m.out), DamagedError) << n;
      EXPECT_FALSE(fs::exists(m.out));
    }
  }
  spit(m.path, good + "x");
  EXPECT_THROW(ReadHeader(m.path), DamagedError);
}

TEST(File, HeadersThatAreNoBackup) {
  testing::TempDir dir;
  Header h = header();
  h.Size = 3;
  auto with = [&](const std::string& key, const std::string& value) {
    std::string j = h.json();
    std::string k = "\"" + key + "\":";
    auto at = j.find(k) + k.size();
    auto end = j.find_first_of(",}", at);
    return j.substr(0, at) + value + j.substr(end);
  };
  std::string b15 = "\"" + std::string("AAAAAAAAAAAAAAAAAAAA") + "\"";  // 15 bytes
  std::string b17 = "\"AAAAAAAAAAAAAAAAAAAAAAA=\"";                     // 17 bytes, 24 characters
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"short", "ZLMBAK0"},
      {"magic", "ZLMBAK02" + craft(h.json()).substr(8)},
      {"length 0", std::string("ZLMBAK01\0\0\0\0", 12)},
      {"length 16385", std::string("ZLMBAK01\0\0\x40\x01", 12) + std::string(16385, ' ')},
      {"header cut", craft(h.json()).substr(0, 40)},
      {"json", craft("{\"v\":1,")},
      {"not an object", craft("[1]")},
      {"v 2", craft(with("v", "2"))},
      {"v missing", craft("{\"keyId\":\"x\",\"salt\":\"" + h.Salt + "\",\"size\":3}")},
      {"empty keyId", craft(with("keyId", "\"\""))},
      {"size 0", craft(with("size", "0"), 0)},
      {"size negative", craft(with("size", "-3"), 0)},
      {"size as text", craft(with("size", "\"3\""))},
      {"salt 15", craft(with("salt", b15))},
      {"salt 17", craft(with("salt", b17))},
      {"salt not base64", craft(with("salt", "\"!!!!!!!!!!!!!!!!!!!!!!!!\""))},
  };
  for (const auto& [name, data] : cases) {
    spit(dir / "x.zlmbak", data);
    EXPECT_THROW(ReadHeader(dir / "x.zlmbak"), NotBackupError) << name;
    EXPECT_THROW(Extract(dir / "x.zlmbak", kKey, dir / "out"), NotBackupError) << name;
    EXPECT_FALSE(fs::exists(dir / "out")) << name;
  }
  try {
    spit(dir / "x.zlmbak", "ZLMBAK0");
    ReadHeader(dir / "x.zlmbak");
  } catch (const NotBackupError& e) {
    EXPECT_STREQ(e.what(), "not an Zelmora backup");
  }

  // An unknown key is read past; a header of exactly 16384 bytes is taken.
  std::string j = h.json();
  j.insert(j.size() - 1, ",\"later\":\"");
  j.insert(j.size() - 1, std::string(16384 - j.size() - 1, 'z') + "\"");
  ASSERT_EQ(j.size(), 16384u);
  spit(dir / "x.zlmbak", craft(j));
  EXPECT_EQ(ReadHeader(dir / "x.zlmbak").Kind, "manual");

  // A missing file is the file system's error.
  EXPECT_THROW(ReadHeader(dir / "none.zlmbak"), core::Error);
}

TEST(File, AnotherKeyOpensNothing) {
  Made m;
  const std::string other(32, '\x33');
  try {
    Extract(m.path, other, m.out);
    ADD_FAILURE() << "opened with another key";
  } catch (const core::WrongKeyError& e) {
    EXPECT_EQ(std::string(e.what()), "the key " + keys::KeyID(other) + " does not open this backup");
  }
  EXPECT_FALSE(fs::exists(m.out));
}

TEST(File, EveryBackupHasItsOwnSaltAndKeys) {
  Made a, b;
  EXPECT_NE(a.h.Salt, b.h.Salt);
  EXPECT_NE(a.h.dbKey(kKey), b.h.dbKey(kKey));
  EXPECT_NE(slurp(a.path).substr(slurp(a.path).size() - 32), slurp(b.path).substr(slurp(b.path).size() - 32));
}

}  // namespace filetest
}  // namespace
}  // namespace zlm::backup
