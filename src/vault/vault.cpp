#include "vault/vault.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "core/base64.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/fields.h"
#include "core/files.h"
#include "core/fmt.h"
#include "core/json.h"
#include "core/random.h"
#include "core/sys.h"
#include "keys/keys.h"
#include "platform/protect.h"

namespace zlm::vault {

namespace {

// Build setting: a new derivation prefix changes every derived key (and so
// voids every backup made before); it may not change once keys exist.
constexpr std::string_view kDerivePrefix = "zelmora data key derivation\x01";

// The protection word of the key file. It names the machine-scope data
// protection, which the platform layer provides on every host.
constexpr std::string_view kProtectWord = "dpapi";

constexpr std::size_t kKeyBytes = 32;

struct KeyFile {
  Info info;
  std::string protect;
  std::string data;
};

std::string join(const std::string& dir, std::string_view name) {
  return core::PathText(core::PathOf(dir) / core::PathOf(name));
}

std::string fullPath(const std::string& path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(core::PathOf(path), ec);
  return ec ? path : core::PathText(abs.lexically_normal());
}

[[noreturn]] void damaged(const std::string& path) {
  throw core::Error(core::Format("%s is damaged", fullPath(path)));
}

// Reads and parses a key file without unlocking it.
KeyFile readKeyFile(const std::string& path) {
  std::string text;
  if (!core::ReadFile(path, text)) throw NoKeyError();
  core::Json j;
  try {
    j = core::ParseJson(text);
  } catch (const std::exception&) {
    damaged(path);
  }
  if (!j.is_object()) damaged(path);
  KeyFile f;
  auto textOf = [&](std::string_view key, std::string& out) {
    const core::Json* v = core::FindKey(j, key);
    if (!v || v->is_null()) return;
    if (!v->is_string()) damaged(path);
    out = v->get<std::string>();
  };
  textOf("id", f.info.ID);
  textOf("created", f.info.Created);
  textOf("protect", f.protect);
  textOf("data", f.data);
  if (const core::Json* v = core::FindKey(j, "escrow"); v && !v->is_null()) {
    if (!v->is_number_integer()) damaged(path);
    f.info.Escrow = v->get<int64_t>();
  }
  if (const core::Json* v = core::FindKey(j, "v"); v && !v->is_null() && !v->is_number_integer())
    damaged(path);
  if (f.info.ID.empty()) damaged(path);
  return f;
}

core::OtherComputerError otherComputer() {
  return core::OtherComputerError("the data key belongs to another computer");
}

// Opens the sealed key of a parsed key file. A well-formed file sealed in a
// way this computer cannot open (another protection word, or the platform's
// definite "sealed on another computer") is OtherComputerError: the switcher
// sets that data aside, whole, where it can be brought back. A damaged or
// unreadable file, or sealed data tampered with, must stop the opening.
Key unlock(const std::string& path, const KeyFile& f) {
  std::string sealed;
  if (!core::Base64Decode(f.data, sealed)) damaged(path);
  if (f.protect != kProtectWord) throw otherComputer();
  std::string bytes;
  try {
    bytes = platform::UnprotectData(sealed, kProtectEntropy);
  } catch (const core::OtherComputerError&) {
    throw otherComputer();
  } catch (const core::Error&) {
    core::rethrowWrapped(core::Format("unlocking %s: ", fullPath(path)));
  }
  Key key(std::move(bytes));
  // Sealed here, yet not the key the file names: the file is damaged.
  if (!key.valid() || key.ID() != f.info.ID) damaged(path);
  return key;
}

const core::FieldTable<Info>& infoFields() {
  static const core::FieldTable<Info> table{
      core::Field("id", &Info::ID),
      core::Field("escrow", &Info::Escrow).omitEmpty(),
      core::Field("created", &Info::Created),
  };
  return table;
}

void writeKeyFile(const std::string& dir, const Key& key, const Info& info) {
  std::string sealed;
  try {
    sealed = platform::ProtectData(key.bytes(), kProtectEntropy);
  } catch (const core::Error&) {
    core::rethrowWrapped("locking the data key: ");
  }
  // The file's version, the key's record, then how and what is sealed.
  core::Json j = core::Json::object();
  j["v"] = 1;
  infoFields().Write(info, j);
  j["protect"] = kProtectWord;
  j["data"] = core::Base64Encode(sealed);
  core::MakeDirs(dir, 0755);
  core::WriteFileAtomic(join(dir, kKeyFile), core::DumpJsonIndent(j), 0600);
}

std::string nowText() { return core::Rfc3339Local(core::ProgramClock().now()); }

}  // namespace

Key& Key::operator=(const Key& o) {
  if (this != &o) {
    OPENSSL_cleanse(b_.data(), b_.size());
    b_ = o.b_;
  }
  return *this;
}

Key& Key::operator=(Key&& o) noexcept {
  if (this != &o) {
    OPENSSL_cleanse(b_.data(), b_.size());
    b_ = std::move(o.b_);
  }
  return *this;
}

Key::~Key() { OPENSSL_cleanse(b_.data(), b_.size()); }

std::string Key::ID() const { return keys::KeyID(b_); }

std::string Key::Hex() const { return core::HexEncode(b_); }

Key Key::Derive(std::string_view purpose, std::string_view salt) const {
  std::string msg;
  msg.reserve(kDerivePrefix.size() + purpose.size() + 1 + salt.size());
  msg.append(kDerivePrefix);
  msg.append(purpose);
  msg.push_back('\0');
  msg.append(salt);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), b_.data(), static_cast<int>(b_.size()),
            reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), md, &len))
    throw core::InternalError("HMAC-SHA256 is not available");
  Key out(std::string(reinterpret_cast<char*>(md), len));
  OPENSSL_cleanse(md, sizeof md);
  return out;
}

core::Json ToJson(const Info& info) {
  core::Json j;
  infoFields().Write(info, j);
  return j;
}

Info ReadInfo(const std::string& dir) { return readKeyFile(join(dir, kKeyFile)).info; }

Loaded Load(const std::string& dir) {
  const std::string path = join(dir, kKeyFile);
  KeyFile f = readKeyFile(path);
  Key key = unlock(path, f);
  return {std::move(key), f.info};
}

Loaded LoadOrCreate(const std::string& dir) {
  try {
    return Load(dir);
  } catch (const NoKeyError&) {
  }
  Key key(core::RandomBytes(kKeyBytes));
  Info info{key.ID(), 0, nowText()};
  // A key that could not be stored must not be used: data sealed under it
  // would be lost with the process. The write's error goes to the caller.
  writeKeyFile(dir, key, info);
  return {std::move(key), std::move(info)};
}

void Save(const std::string& dir, const Key& key, int64_t escrow) {
  if (!key.valid()) throw core::Error("not a data key");
  writeKeyFile(dir, key, Info{key.ID(), escrow, nowText()});
}

void MarkEscrowed(const std::string& dir, const Key& key, int64_t escrow) {
  KeyFile f = readKeyFile(join(dir, kKeyFile));
  if (f.info.ID != key.ID()) throw core::Error("the key file changed");
  f.info.Escrow = escrow;
  writeKeyFile(dir, key, f.info);
}

void Retire(const std::string& dir) {
  const std::string path = join(dir, kKeyFile);
  KeyFile f;
  try {
    f = readKeyFile(path);
  } catch (const NoKeyError&) {
    return;
  }
  // The id names the retired file: only the form of a key id may do so.
  if (!keys::IsKeyID(f.info.ID)) damaged(path);
  const std::string old = join(dir, kOldKeysDir);
  core::MakeDirs(old, 0755);
  const std::string target = join(old, f.info.ID + ".key");
  if (core::RenameFile(path, target) != 0)
    throw core::Error(core::SysErrorText("rename", path, errno));
  core::SyncDir(old);
  core::SyncDir(dir);
}

Loaded Find(const std::string& dir, std::string_view id) {
  try {
    Loaded own = Load(dir);
    if (own.info.ID == id) return own;
  } catch (const core::Error&) {
    // The folder's own key is only the first place to look.
  }
  // Anything but a key id is never used to build a file name.
  if (!keys::IsKeyID(id)) throw NoKeyError();
  const std::string path = join(join(dir, kOldKeysDir), std::string(id) + ".key");
  KeyFile f = readKeyFile(path);
  Key key = unlock(path, f);
  if (f.info.ID != id) throw NoKeyError();
  return {std::move(key), f.info};
}

}  // namespace zlm::vault
