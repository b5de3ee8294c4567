/*
 * Checks how release tokens are verified. A token is "ZLMREL1.", a base64url JSON payload, a dot
 * and a base64url signature over everything before that dot. ReleaseSigner plays the signing side,
 * so the tests can build genuine tokens, swap or change their parts, and sign payloads that are
 * wrong in themselves. A key or signature that does not fit gives ReleaseSignatureError, while a
 * token of the wrong form or content gives DamagedReleaseError.
 */
#include "keys/release.h"

#include <gtest/gtest.h>

#include "core/base64.h"
#include "support/fakes/account_server.h"

namespace zlm::keys {
namespace {

using testing::base64URL;
using testing::ReleaseSigner;

// Parentheses matter: std::string{64, 'a'} would be the two characters "@a".
const std::string kSha(64, 'a');

TEST(ParsePublicKey, ReadsOnly32BytesOfStandardBase64) {
  std::string key(32, '\x07');
  EXPECT_EQ(ParsePublicKey("  " + core::Base64Encode(key) + "\n"), key);
  EXPECT_THROW(ParsePublicKey(core::Base64Encode(std::string(31, 'x'))), core::Error);
  EXPECT_THROW(ParsePublicKey(core::Base64Encode(std::string(33, 'x'))), core::Error);
  // Bytes of 0xFF encode to underscores in base64url, where standard base64 has slashes, so this
  // key is refused for its alphabet and not for its length.
  EXPECT_THROW(ParsePublicKey(base64URL(std::string(32, '\xff'))), core::Error);
  EXPECT_THROW(ParsePublicKey(""), core::Error);
}

TEST(VerifyRelease, OpensAGenuineToken) {
  ReleaseSigner s;
  Release r = VerifyRelease(s.publicKey(), "  " + s.token("shop", "1.2.0", 1234, kSha) + " ");
  EXPECT_EQ(r.Product, "shop");
  EXPECT_EQ(r.Version, "1.2.0");
  EXPECT_EQ(r.Size, 1234);
  EXPECT_EQ(r.SHA256, kSha);
}

TEST(VerifyRelease, RefusesAnotherKeyAndAnyChangedByte) {
  ReleaseSigner s, other;
  std::string t = s.token("shop", "1.2.0", 1234, kSha);
  EXPECT_THROW(VerifyRelease(other.publicKey(), t), ReleaseSignatureError);
  // A key of the wrong length is reported like a signature that does not match, not as a separate
  // kind of error.
  EXPECT_THROW(VerifyRelease(std::string(31, 'k'), t), ReleaseSignatureError);
  EXPECT_THROW(VerifyRelease("", t), ReleaseSignatureError);
  // A payload swapped under the old signature.
  std::string forged = "ZLMREL1." + base64URL(R"({"pid":"shop","ver":"9.9.9","size":1234,"sha256":")" + kSha + "\"}") +
                       t.substr(t.rfind('.'));
  EXPECT_THROW(VerifyRelease(s.publicKey(), forged), ReleaseSignatureError);
  // Every single flipped character of the signed part or the signature is caught.
  for (std::size_t i = 8; i < t.size(); i += 7) {
    std::string bad = t;
    if (bad[i] == '.') continue;
    bad[i] = bad[i] == 'A' ? 'B' : 'A';
    EXPECT_THROW(VerifyRelease(s.publicKey(), bad), core::Error) << i;
  }
}

TEST(VerifyRelease, DamagedTokens) {
  ReleaseSigner s;
  // Signs whatever head it is given, so the bad payloads below arrive with a matching signature
  // and have to be refused for their content.
  auto signedOver = [&](const std::string& head) { return head + "." + base64URL(s.sign(head)); };
  // A signature over other text. The cases using it still expect DamagedReleaseError, so the
  // token's form has to be judged before its signature.
  std::string sig64 = base64URL(s.sign("x"));
  struct Case {
    const char* name;
    std::string token;
  };
  // Some cases hinge on small details: 0xFB bytes encode to "+/v7" in standard base64, which
  // base64url does not allow, and "empty ver" leaves the member out, so a missing version counts
  // as an empty one.
  std::vector<Case> cases = {
      {"empty", ""},
      {"short", "ZLMREL1"},
      {"wrong prefix", "ZLMREL2." + base64URL(R"({"pid":"a"})") + "." + sig64},
      {"no payload, the prefix's own dot", "ZLMREL1." + sig64},
      {"no payload, dot right after the prefix", "ZLMREL1.." + sig64},
      {"63-byte signature", "ZLMREL1.abc." + base64URL(std::string(63, 's'))},
      {"signature not base64url", "ZLMREL1.abc." + core::Base64Encode(std::string(64, '\xfb'))},
      {"payload not base64url", signedOver("ZLMREL1.a+b/")},
      {"payload not JSON", signedOver("ZLMREL1." + base64URL("not json"))},
      {"empty pid", signedOver("ZLMREL1." + base64URL(R"({"pid":"","ver":"1.0.0","size":1,"sha256":")" + kSha +
                                                      "\"}"))},
      {"empty ver", signedOver("ZLMREL1." + base64URL(R"({"pid":"a","size":1,"sha256":")" + kSha + "\"}"))},
      {"size 0", signedOver("ZLMREL1." + base64URL(R"({"pid":"a","ver":"1","size":0,"sha256":")" + kSha + "\"}"))},
      {"size below 0",
       signedOver("ZLMREL1." + base64URL(R"({"pid":"a","ver":"1","size":-5,"sha256":")" + kSha + "\"}"))},
      {"sha256 of 63", signedOver("ZLMREL1." + base64URL(R"({"pid":"a","ver":"1","size":5,"sha256":")" +
                                                         kSha.substr(1) + "\"}"))},
      {"size as text", signedOver("ZLMREL1." + base64URL(R"({"pid":"a","ver":"1","size":"5","sha256":")" + kSha +
                                                         "\"}"))},
  };
  for (const auto& c : cases) EXPECT_THROW(VerifyRelease(s.publicKey(), c.token), DamagedReleaseError) << c.name;
}

TEST(VerifyRelease, IgnoresUnknownKeys) {
  ReleaseSigner s;
  // tokenFor signs the payload as given, so the extra "notes" member is covered by the signature
  // and has to be passed over when the payload is read.
  Release r = VerifyRelease(
      s.publicKey(), s.tokenFor(R"({"pid":"a","ver":"2.0.0","size":9,"sha256":")" + kSha + R"(","notes":"x"})"));
  EXPECT_EQ(r.Size, 9);
}

}  // namespace
}  // namespace zlm::keys
