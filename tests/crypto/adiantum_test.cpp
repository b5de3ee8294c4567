#include "crypto/adiantum.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/random.h"

namespace zlm::crypto {

// How a failing test names its kernel.
void PrintTo(Kernel k, std::ostream* out) { *out << "kernel " << static_cast<int>(k); }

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
  EXPECT_TRUE(core::HexDecode(v.get<std::string>(), out));
  return Bytes(out.begin(), out.end());
}

std::string toHex(const uint8_t* p, std::size_t n) {
  return core::HexEncode(std::string_view(reinterpret_cast<const char*>(p), n));
}
std::string toHex(const Bytes& b) { return toHex(b.data(), b.size()); }

// Whether this processor runs kernel k, asked of the processor itself (not
// of the code under test).
bool cpuRuns(Kernel k) {
  __builtin_cpu_init();
  switch (k) {
    case Kernel::kGeneric:
      return true;
    case Kernel::kSse2:
      return __builtin_cpu_supports("sse2");
    case Kernel::kAvx2:
      return __builtin_cpu_supports("avx2");
    case Kernel::kAvx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
  }
  return false;
}

// Every test below runs once per kernel, whatever the machine would pick.
class AdiantumKernel : public ::testing::TestWithParam<Kernel> {
 protected:
  void SetUp() override {
    if (!cpuRuns(GetParam())) GTEST_SKIP() << "this processor cannot run the kernel";
  }
  Kernel k() const { return GetParam(); }
};

TEST_P(AdiantumKernel, XChaCha12Vectors) {
  auto all = vectors("XChaCha12_32.json");
  ASSERT_FALSE(all.empty());
  for (const auto& v : all) {
    Bytes key = hex(v["input"]["key_hex"]), nonce = hex(v["input"]["nonce_hex"]);
    for (const auto& t : v["tests"]) {
      uint64_t block = t["input"]["offset"];
      Bytes want = hex(t["result_hex"]);
      Bytes got(want.size(), 0);
      XChaCha12Xor(key.data(), nonce.data(), block, got.data(), got.size(), k());
      EXPECT_EQ(toHex(got), toHex(want)) << v["description"] << " block " << block;
      // The same block reached by running the stream from the start.
      Bytes run((block + 1) * 64, 0);
      XChaCha12Xor(key.data(), nonce.data(), 0, run.data(), run.size(), k());
      EXPECT_EQ(toHex(run.data() + block * 64, 64), toHex(want)) << v["description"] << " block " << block;
    }
  }
}

TEST_P(AdiantumKernel, NHVectors) {
  auto all = vectors("NH.json");
  ASSERT_FALSE(all.empty());
  for (const auto& v : all) {
    Bytes key = hex(v["input"]["key_hex"]), msg = hex(v["input"]["message_hex"]);
    uint8_t out[32];
    NHHash(key.data(), msg.data(), msg.size(), out, k());
    EXPECT_EQ(toHex(out, 32), v["hash_hex"].get<std::string>()) << v["description"] << " len " << msg.size();
  }
}

TEST_P(AdiantumKernel, NHPoly1305Vectors) {
  auto all = vectors("NHPoly1305.json");
  ASSERT_FALSE(all.empty());
  for (const auto& v : all) {
    Bytes key = hex(v["input"]["key_hex"]), msg = hex(v["input"]["message_hex"]);
    uint8_t out[16];
    NHPoly1305(key.data(), msg.data(), msg.size(), out, k());
    EXPECT_EQ(toHex(out, 16), v["hash_hex"].get<std::string>()) << v["description"] << " len " << msg.size();
  }
}

TEST_P(AdiantumKernel, EncryptAndDecryptVectors) {
  auto all = vectors("Adiantum_XChaCha12_32_AES256.json");
  ASSERT_EQ(all.size(), 180u);
  for (const auto& v : all) {
    Bytes key = hex(v["input"]["key_hex"]), tweak = hex(v["input"]["tweak_hex"]);
    Bytes plain = hex(v["plaintext_hex"]), cipher = hex(v["ciphertext_hex"]);
    Adiantum a(key.data(), k());
    Bytes buf = plain;
    a.Encrypt(tweak.data(), tweak.size(), buf.data(), buf.size());
    EXPECT_EQ(toHex(buf), toHex(cipher)) << v["description"] << " tweak " << tweak.size() << " len " << plain.size();
    a.Decrypt(tweak.data(), tweak.size(), buf.data(), buf.size());
    EXPECT_EQ(toHex(buf), toHex(plain)) << v["description"] << " tweak " << tweak.size() << " len " << plain.size();
  }
}

// Lengths the vectors do not reach (every way a stream can end against the
// 8- and 16-block paths; every message length NH takes) give what the
// generic code gives.
TEST_P(AdiantumKernel, AgreesWithTheGenericCodeOnEveryLength) {
  std::mt19937_64 rng(11);
  uint8_t key[32], nonce[24];
  for (auto& b : key) b = uint8_t(rng());
  for (auto& b : nonce) b = uint8_t(rng());
  for (std::size_t len = 1; len <= 2200; len += len < 1100 ? 1 : 7) {
    Bytes mine(len, 0), generic(len, 0);
    XChaCha12Xor(key, nonce, 3, mine.data(), len, k());
    XChaCha12Xor(key, nonce, 3, generic.data(), len, Kernel::kGeneric);
    ASSERT_EQ(toHex(mine), toHex(generic)) << "stream len " << len;
  }
  Bytes nhKey(1072), msg(1024);
  for (auto& b : nhKey) b = uint8_t(rng());
  for (auto& b : msg) b = uint8_t(rng());
  for (std::size_t len = 16; len <= 1024; len += 16) {
    uint8_t mine[32], generic[32];
    NHHash(nhKey.data(), msg.data(), len, mine, k());
    NHHash(nhKey.data(), msg.data(), len, generic, Kernel::kGeneric);
    ASSERT_EQ(toHex(mine, 32), toHex(generic, 32)) << "NH len " << len;
  }
  Adiantum mineA(key, k()), genericA(key, Kernel::kGeneric);
  uint8_t tweak[16] = {5};
  for (std::size_t len : {16, 17, 100, 513, 1000, 4096, 4120}) {
    Bytes data(len);
    for (auto& b : data) b = uint8_t(rng());
    Bytes mine = data, generic = data;
    mineA.Encrypt(tweak, 16, mine.data(), len);
    genericA.Encrypt(tweak, 16, generic.data(), len);
    ASSERT_EQ(toHex(mine), toHex(generic)) << "Adiantum len " << len;
  }
}

// Buffers at every offset from a 64-byte boundary, random lengths and tweaks:
// each kernel reads and writes unaligned data as the generic code does, and
// decrypting gives back the plain bytes.
TEST_P(AdiantumKernel, AgreesWithTheGenericCodeAtAnyAlignment) {
  std::mt19937_64 rng(23);
  uint8_t key[32];
  for (auto& b : key) b = uint8_t(rng());
  Adiantum mineA(key, k()), genericA(key, Kernel::kGeneric);
  Bytes nhKey(1072);
  for (auto& b : nhKey) b = uint8_t(rng());
  for (int round = 0; round < 200; round++) {
    const std::size_t offset = std::size_t(round) % 64;
    const std::size_t len = 16 + rng() % 5000;
    std::vector<uint8_t> store(len + 64 + 64);
    uint8_t* at = store.data() + (64 - reinterpret_cast<uintptr_t>(store.data()) % 64) + offset;
    Bytes data(len), tweak(rng() % 40);
    for (auto& b : data) b = uint8_t(rng());
    for (auto& b : tweak) b = uint8_t(rng());
    std::copy(data.begin(), data.end(), at);
    const std::string where = "offset " + std::to_string(offset) + " len " + std::to_string(len);

    Bytes generic = data;
    genericA.Encrypt(tweak.data(), tweak.size(), generic.data(), len);
    mineA.Encrypt(tweak.data(), tweak.size(), at, len);
    ASSERT_EQ(toHex(at, len), toHex(generic)) << "encrypt " << where;
    mineA.Decrypt(tweak.data(), tweak.size(), at, len);
    ASSERT_EQ(toHex(at, len), toHex(data)) << "decrypt " << where;

    uint8_t nonce[24];
    for (auto& b : nonce) b = uint8_t(rng());
    generic = data;
    XChaCha12Xor(key, nonce, 7, generic.data(), len, Kernel::kGeneric);
    XChaCha12Xor(key, nonce, 7, at, len, k());
    ASSERT_EQ(toHex(at, len), toHex(generic)) << "stream " << where;
    std::copy(data.begin(), data.end(), at);

    const std::size_t nhLen = 16 * (rng() % (std::min<std::size_t>(len, 1024) / 16 + 1));
    uint8_t mine[32], want[32];
    NHHash(nhKey.data(), at, nhLen, mine, k());
    NHHash(nhKey.data(), at, nhLen, want, Kernel::kGeneric);
    ASSERT_EQ(toHex(mine, 32), toHex(want, 32)) << "NH len " << nhLen << " " << where;
    // NHPoly1305 over the whole odd length, several NH chunks and a ragged end.
    Bytes polyKey(1088);
    for (auto& b : polyKey) b = uint8_t(rng());
    uint8_t mac[16], macWant[16];
    NHPoly1305(polyKey.data(), at, len, mac, k());
    NHPoly1305(polyKey.data(), data.data(), len, macWant, Kernel::kGeneric);
    ASSERT_EQ(toHex(mac, 16), toHex(macWant, 16)) << "NHPoly1305 " << where;
  }
}

// The keystream runs on across the 32-bit boundary of the block counter, the
// same whether taken in one call or block by block.
TEST_P(AdiantumKernel, KeystreamCounterCarries) {
  uint8_t key[32] = {9}, nonce[24] = {4};
  const uint64_t start = 0xfffffffaULL;
  std::vector<uint8_t> whole(64 * 40, 0);
  XChaCha12Xor(key, nonce, start, whole.data(), whole.size(), k());
  for (uint64_t b = 0; b < 40; b++) {
    uint8_t one[64] = {};
    XChaCha12Xor(key, nonce, start + b, one, 64, k());
    ASSERT_EQ(toHex(one, 64), toHex(whole.data() + 64 * b, 64)) << b;
  }
}

std::string kernelName(const ::testing::TestParamInfo<Kernel>& info) {
  switch (info.param) {
    case Kernel::kGeneric:
      return "Generic";
    case Kernel::kSse2:
      return "Sse2";
    case Kernel::kAvx2:
      return "Avx2";
    case Kernel::kAvx512:
      return "Avx512";
  }
  return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(Kernels, AdiantumKernel,
                         ::testing::Values(Kernel::kGeneric, Kernel::kSse2, Kernel::kAvx2, Kernel::kAvx512),
                         kernelName);

TEST(AdiantumVectors, Poly1305) {
  auto all = vectors("Poly1305.json");
  ASSERT_FALSE(all.empty());
  for (const auto& v : all) {
    Bytes key = hex(v["input"]["key_hex"]), mask = hex(v["input"]["mask_hex"]), msg = hex(v["input"]["message_hex"]);
    uint8_t out[16];
    Poly1305Mac(key.data(), mask.data(), msg.data(), msg.size(), out);
    EXPECT_EQ(toHex(out, 16), v["mac_hex"].get<std::string>()) << v["description"] << " len " << msg.size();
  }
}

// The machine's own choice is one of the kernels it runs, and a kernel it
// cannot run is refused rather than tried.
TEST(AdiantumKernels, BestRunsAndOthersAreRefused) {
  EXPECT_TRUE(cpuRuns(BestKernel()));
  uint8_t key[32] = {}, data[64] = {}, nonce[24] = {};
  for (Kernel k : {Kernel::kGeneric, Kernel::kSse2, Kernel::kAvx2, Kernel::kAvx512}) {
    if (cpuRuns(k)) continue;
    EXPECT_THROW(XChaCha12Xor(key, nonce, 0, data, sizeof data, k), core::Error);
    EXPECT_THROW(Adiantum(key, k), core::Error);
  }
  if (cpuRuns(Kernel::kAvx512)) {
    EXPECT_EQ(BestKernel(), Kernel::kAvx512);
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
  a.Encrypt(t1, 16, c1.data(), c1.size());
  a.Encrypt(t2, 16, c2.data(), c2.size());
  c3[0] ^= 1;
  a.Encrypt(t1, 16, c3.data(), c3.size());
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
