#include "crypto/adiantum.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/random.h"

namespace zlm::crypto {
namespace {

using Bytes = std::vector<uint8_t>;

// The published vector files (with their licence) live beside this test.
nlohmann::json vectors(const std::string& name) {
  std::ifstream in(std::string(ZLM_SOURCE_DIR) + "/tests/crypto/testdata/adiantum/" + name);
  EXPECT_TRUE(in) << name;
  return nlohmann::json::parse(in);
}

Bytes hex(const nlohmann::json& v) {
  std::string out;
  EXPECT_TRUE(core::hexDecode(v.get<std::string>(), out));
  return Bytes(out.begin(), out.end());
}

std::string toHex(const uint8_t* p, std::size_t n) {
  return core::hexEncode(std::string_view(reinterpret_cast<const char*>(p), n));
}
std::string toHex(const Bytes& b) { return toHex(b.data(), b.size()); }

TEST(AdiantumVectors, XChaCha12) {
  auto all = vectors("XChaCha12_32.json");
  ASSERT_FALSE(all.empty());
  for (const auto& v : all) {
    Bytes key = hex(v["input"]["key_hex"]), nonce = hex(v["input"]["nonce_hex"]);
    for (const auto& t : v["tests"]) {
      uint64_t block = t["input"]["offset"];
      Bytes want = hex(t["result_hex"]);
      Bytes got(want.size(), 0);
      xchacha12Xor(key.data(), nonce.data(), block, got.data(), got.size());
      EXPECT_EQ(toHex(got), toHex(want)) << v["description"] << " block " << block;
      // The same block reached by running the stream from the start.
      Bytes run((block + 1) * 64, 0);
      xchacha12Xor(key.data(), nonce.data(), 0, run.data(), run.size());
      EXPECT_EQ(toHex(run.data() + block * 64, 64), toHex(want)) << v["description"] << " block " << block;
    }
  }
}

TEST(AdiantumVectors, NH) {
  auto all = vectors("NH.json");
  ASSERT_FALSE(all.empty());
  for (const auto& v : all) {
    Bytes key = hex(v["input"]["key_hex"]), msg = hex(v["input"]["message_hex"]);
    uint8_t out[32];
    nhHash(key.data(), msg.data(), msg.size(), out);
    EXPECT_EQ(toHex(out, 32), v["hash_hex"].get<std::string>()) << v["description"] << " len " << msg.size();
  }
}

TEST(AdiantumVectors, Poly1305) {
  auto all = vectors("Poly1305.json");
  ASSERT_FALSE(all.empty());
  for (const auto& v : all) {
    Bytes key = hex(v["input"]["key_hex"]), mask = hex(v["input"]["mask_hex"]), msg = hex(v["input"]["message_hex"]);
    uint8_t out[16];
    poly1305Mac(key.data(), mask.data(), msg.data(), msg.size(), out);
    EXPECT_EQ(toHex(out, 16), v["mac_hex"].get<std::string>()) << v["description"] << " len " << msg.size();
  }
}

TEST(AdiantumVectors, NHPoly1305) {
  auto all = vectors("NHPoly1305.json");
  ASSERT_FALSE(all.empty());
  for (const auto& v : all) {
    Bytes key = hex(v["input"]["key_hex"]), msg = hex(v["input"]["message_hex"]);
    uint8_t out[16];
    nhPoly1305(key.data(), msg.data(), msg.size(), out);
    EXPECT_EQ(toHex(out, 16), v["hash_hex"].get<std::string>()) << v["description"] << " len " << msg.size();
  }
}

TEST(AdiantumVectors, EncryptAndDecrypt) {
  auto all = vectors("Adiantum_XChaCha12_32_AES256.json");
  ASSERT_EQ(all.size(), 180u);
  for (const auto& v : all) {
    Bytes key = hex(v["input"]["key_hex"]), tweak = hex(v["input"]["tweak_hex"]);
    Bytes plain = hex(v["plaintext_hex"]), cipher = hex(v["ciphertext_hex"]);
    Adiantum a(key.data());
    Bytes buf = plain;
    a.encrypt(tweak.data(), tweak.size(), buf.data(), buf.size());
    EXPECT_EQ(toHex(buf), toHex(cipher)) << v["description"] << " tweak " << tweak.size() << " len " << plain.size();
    a.decrypt(tweak.data(), tweak.size(), buf.data(), buf.size());
    EXPECT_EQ(toHex(buf), toHex(plain)) << v["description"] << " tweak " << tweak.size() << " len " << plain.size();
  }
}

// The keystream runs on across the 32-bit boundary of the block counter, the
// same whether taken in one call or block by block.
TEST(Adiantum, KeystreamCounterCarries) {
  uint8_t key[32] = {9}, nonce[24] = {4};
  const uint64_t start = 0xfffffffaULL;
  std::vector<uint8_t> whole(64 * 40, 0);
  xchacha12Xor(key, nonce, start, whole.data(), whole.size());
  for (uint64_t b = 0; b < 40; b++) {
    uint8_t one[64] = {};
    xchacha12Xor(key, nonce, start + b, one, 64);
    ASSERT_EQ(toHex(one, 64), toHex(whole.data() + 64 * b, 64)) << b;
  }
}

// Every byte of a block depends on every byte of the input and on the tweak.
TEST(Adiantum, WideBlockAndTweakSensitive) {
  std::mt19937_64 rng(7);
  uint8_t key[32];
  for (auto& b : key) b = uint8_t(rng());
  Adiantum a(key);
  Bytes p(4096);
  for (auto& b : p) b = uint8_t(rng());
  uint8_t t1[16] = {1}, t2[16] = {2};
  Bytes c1 = p, c2 = p, c3 = p;
  a.encrypt(t1, 16, c1.data(), c1.size());
  a.encrypt(t2, 16, c2.data(), c2.size());
  c3[0] ^= 1;
  a.encrypt(t1, 16, c3.data(), c3.size());
  int same12 = 0, same13 = 0;
  for (std::size_t i = 0; i < p.size(); i++) {
    same12 += c1[i] == c2[i];
    same13 += c1[i] == c3[i];
  }
  // About 1 in 256 bytes agree by chance.
  EXPECT_LT(same12, 64);
  EXPECT_LT(same13, 64);
}

}  // namespace
}  // namespace zlm::crypto
