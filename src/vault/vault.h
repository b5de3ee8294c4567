#pragma once
// The data key vault: each company folder keeps its 32-byte data key in
// "shop.key", sealed by the machine's data protection so that only this
// computer opens it. Keys replaced by a restore stay in "old-keys/<id>.key",
// and the key file records when the key was deposited in escrow.
//
// The vault holds no state: every call works on the key files alone, and
// callers serialise the work on one folder.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/json.h"

namespace zlm::vault {

// A data key. Valid only with exactly 32 bytes; the bytes are wiped when the
// key goes away.
class Key {
 public:
  Key() = default;
  explicit Key(std::string bytes) : b_(std::move(bytes)) {}
  Key(const Key&) = default;
  Key(Key&&) noexcept = default;
  Key& operator=(const Key&);
  Key& operator=(Key&&) noexcept;
  ~Key();

  // The key id: 24 lower-case hexadecimal characters.
  std::string ID() const;
  // The key as lower-case hexadecimal, two characters a byte.
  std::string Hex() const;
  // A sub-key for a purpose and a salt: HMAC-SHA256 keyed with this key over
  // the derivation prefix, the purpose, one zero byte and the salt.
  Key Derive(std::string_view purpose, std::string_view salt) const;

  const std::string& bytes() const { return b_; }
  std::size_t size() const { return b_.size(); }
  bool valid() const { return b_.size() == 32; }
  bool operator==(const Key& o) const { return b_ == o.b_; }

 private:
  std::string b_;
};

// The public record of a key, readable without unlocking it.
struct Info {
  std::string ID;
  int64_t Escrow = 0;   // customer number at the account server; 0 = not deposited
  std::string Created;  // RFC 3339 local time
};

// The record as JSON: "id", "escrow" (left out when 0), "created".
core::Json ToJson(const Info& info);

// A key with its record.
struct Loaded {
  Key key;
  Info info;
};

// The folder has no "shop.key", or Find knows no key of that id.
class NoKeyError : public core::ErrorKind<NoKeyError, core::NotFoundError> {
 public:
  NoKeyError() : ErrorKind("no data key") {}
  using ErrorKind::ErrorKind;
};

// The folder's key, made and written when the folder has none. A damaged key
// file or a key of another computer is raised, never replaced.
Loaded LoadOrCreate(const std::string& dir);
// Unlocks the folder's key. Throws NoKeyError, core::OtherComputerError ("the
// data key belongs to another computer") or an error. OtherComputerError is
// raised only on the definite answer of the machine's data protection (or a
// protection this computer lacks); any other failure to unlock is a plain
// error, so no caller sets live data aside for a mere fault.
Loaded Load(const std::string& dir);
// The record of the folder's key without unlocking it.
Info ReadInfo(const std::string& dir);
// Writes key as the folder's key with the escrow number ("not a data key"
// for a key that is not 32 bytes).
void Save(const std::string& dir, const Key& key, int64_t escrow);
// Records the escrow number for key ("the key file changed" when the
// folder's key file is of another key).
void MarkEscrowed(const std::string& dir, const Key& key, int64_t escrow);
// Moves the folder's key file to "old-keys/<id>.key". No key file: nothing.
void Retire(const std::string& dir);
// The folder's key, or a retired one, of the key id; NoKeyError when neither.
Loaded Find(const std::string& dir, std::string_view id);

// Build setting: the fixed entropy bound to every sealed key file. A key file
// sealed under one value opens only under the same value, so it may not change
// once keys exist. Not a secret: it only ties the seal to this use.
inline constexpr std::string_view kProtectEntropy = "zelmora-shop-key-protection";
static_assert(kProtectEntropy.size() == 27);

// File names inside a company folder.
inline constexpr std::string_view kKeyFile = "shop.key";
inline constexpr std::string_view kOldKeysDir = "old-keys";

}  // namespace zlm::vault
