#include "keys/release.h"

#include <openssl/evp.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "core/json.h"
#include "core/utf8.h"

namespace zlm::keys {

std::string ParsePublicKey(std::string_view text) {
  std::string out;
  if (!core::Base64Decode(core::TrimSpace(text), out) || out.size() != 32)
    throw core::Error("the release key is not a 32-byte base64 key");
  return out;
}

bool Base64URLDecode(std::string_view text, std::string& out) {
  if (text.size() % 4 == 1) return false;
  std::string std;
  std.reserve(text.size() + 3);
  for (char c : text) {
    if (c == '-') {
      std += '+';
    } else if (c == '_') {
      std += '/';
    } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      std += c;
    } else {
      return false;
    }
  }
  while (std.size() % 4 != 0) std += '=';
  return core::Base64Decode(std, out);
}

namespace {

bool ed25519Verify(std::string_view key, std::string_view msg, std::string_view sig) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pk(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                  key.size()),
      EVP_PKEY_free);
  if (!pk) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pk.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                          reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
}

}  // namespace

Release VerifyRelease(std::string_view key, std::string_view token) {
  if (key.size() != 32) throw ReleaseSignatureError();
  std::string t = core::TrimSpace(token);
  if (t.size() < kReleasePrefix.size() || t.compare(0, kReleasePrefix.size(), kReleasePrefix) != 0)
    throw DamagedReleaseError();
  std::size_t dot = t.rfind('.');
  if (dot == std::string::npos || dot < kReleasePrefix.size() + 1) throw DamagedReleaseError();
  std::string sig;
  if (!Base64URLDecode(std::string_view(t).substr(dot + 1), sig) || sig.size() != 64) throw DamagedReleaseError();
  if (!ed25519Verify(key, std::string_view(t).substr(0, dot), sig)) throw ReleaseSignatureError();
  std::string payload;
  if (!Base64URLDecode(std::string_view(t).substr(kReleasePrefix.size(), dot - kReleasePrefix.size()), payload))
    throw DamagedReleaseError();
  Release r;
  try {
    const std::optional<core::Json> parsed = core::TryParseJson(payload);
    if (!parsed || !parsed->is_object()) throw DamagedReleaseError();
    const core::Json& j = *parsed;
    auto text = [&](const char* k) -> std::string {
      auto it = j.find(k);
      if (it == j.end() || it->is_null()) return "";
      return it->get<std::string>();
    };
    r.Product = text("pid");
    r.Version = text("ver");
    r.SHA256 = text("sha256");
    auto sz = j.find("size");
    if (sz != j.end() && !sz->is_null()) {
      if (!sz->is_number_integer()) throw DamagedReleaseError();
      r.Size = sz->get<int64_t>();
    }
  } catch (const nlohmann::json::exception&) {
    throw DamagedReleaseError();
  }
  if (r.Product.empty() || r.Version.empty() || r.Size <= 0 || r.SHA256.size() != 64) throw DamagedReleaseError();
  return r;
}

}  // namespace zlm::keys
