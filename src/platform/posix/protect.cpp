#include "platform/protect.h"

#include <pwd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include "core/errors.h"
#include "core/files.h"
#include "core/fmt.h"
#include "core/random.h"
#include "core/utf8.h"
#include "platform/machine_seal.h"

namespace zlm::platform {

namespace {

// The identity the system keeps for this computer; "" when it keeps none.
std::string systemMachineId() {
  std::string id;
  // A system without the file binds the seal by the secret alone. A file that
  // is there but does not read is an error: taking it as empty would give
  // another machine tag, and so a false "another computer".
  if (!core::ReadFile("/etc/machine-id", id)) return "";
  return id;
}

// This user's folder of program settings (without the program's name).
std::string userConfigDir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return xdg;
  std::string home;
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
  } else {
    struct passwd pw, *res = nullptr;
    char buf[4096];
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir) home = res->pw_dir;
  }
  if (home.empty()) throw core::Error("no home folder for the machine secret");
  return home + "/.config";
}

// Blob: version | machine tag | nonce | ciphertext | GCM tag.
constexpr unsigned char kVersion = 1;
constexpr std::size_t kSecretBytes = 32;
constexpr std::size_t kMachineTagBytes = 8;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kGcmTagBytes = 16;
constexpr std::size_t kHeaderBytes = 1 + kMachineTagBytes + kNonceBytes;

constexpr const char* kSecretFileName = "machine.key";
constexpr std::string_view kSealInfo = "zelmora machine seal v1";
constexpr std::string_view kTagInfo = "machine-tag";

std::mutex mu;  // guards the overrides and the making of the secret
std::string dirOverride;
std::optional<std::string> idOverride;
std::string idPath;  // "" for the system's own identity

std::string hmacSha256(std::string_view key, std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(data.data()), data.size(), md, &len))
    throw core::InternalError("HMAC-SHA256 is not available");
  return std::string(reinterpret_cast<char*>(md), len);
}

// Wipes a secret held in a string when it goes out of scope.
struct Wipe {
  std::string& s;
  ~Wipe() { OPENSSL_cleanse(s.data(), s.size()); }
};

std::string readMachineId() {
  if (idOverride) return *idOverride;
  if (idPath.empty()) return core::TrimSpace(systemMachineId());
  std::string id;
  // A system without the file binds the seal by the secret alone. A file that
  // is there but does not read is an error: taking it as empty would give
  // another machine tag, and so a false "another computer".
  if (!core::ReadFile(idPath, id)) return "";
  return core::TrimSpace(id);
}

std::string defaultDir() {
  if (const char* env = std::getenv("ZLM_MACHINE_SECRET_DIR"); env && *env) return env;
  return userConfigDir() + "/zelmora";
}

// Reads the secret; false when the file does not exist.
bool readSecret(const std::string& path, std::string& out) {
  int fd = core::OpenFdNoLink(path, O_RDONLY);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    throw core::Error(core::SysErrorText("open", path, errno));
  }
  char buf[kSecretBytes + 1];
  std::size_t got = 0;
  while (got < sizeof buf) {
    ssize_t n = ::read(fd, buf + got, sizeof buf - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      throw core::Error(core::SysErrorText("read", path, err));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got != kSecretBytes) {
    OPENSSL_cleanse(buf, sizeof buf);
    throw core::Error(core::Format("the machine secret %s is damaged", path));
  }
  out.assign(buf, kSecretBytes);
  OPENSSL_cleanse(buf, sizeof buf);
  return true;
}

// The machine secret, made on first use. Two processes that race to make it
// both end with the one that reached the file first.
std::string machineSecret(const std::string& dir) {
  const std::string path = dir + "/" + kSecretFileName;
  std::string secret;
  if (readSecret(path, secret)) return secret;

  core::MakeDirs(dir, 0700);
  std::string fresh = core::RandomBytes(kSecretBytes);
  Wipe wipeFresh{fresh};
  // A name of our own, so racing makers never write into one file.
  const std::string tmp = path + "." + core::RandomHex(6) + ".tmp";
  int fd = core::OpenFd(tmp, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) throw core::Error(core::SysErrorText("open", tmp, errno));
  bool ok = ::write(fd, fresh.data(), fresh.size()) == static_cast<ssize_t>(fresh.size()) &&
            core::SyncFd(fd) == 0;
  int err = errno;
  ok = (::close(fd) == 0) && ok;
  if (!ok) {
    core::RemoveFile(tmp);
    throw core::Error(core::SysErrorText("write", tmp, err ? err : EIO));
  }
  try {
    core::PlaceIfAbsent(tmp, path);
  } catch (...) {
    core::RemoveFile(tmp);
    throw;
  }
  core::RemoveFile(tmp);  // still there after a link, or when another maker won
  core::SyncDir(dir);
  if (!readSecret(path, secret))
    throw core::Error(core::Format("the machine secret %s vanished", path));
  return secret;
}

struct MachineKeys {
  std::string seal;  // AES-256 key
  std::string tag;   // public machine tag
  ~MachineKeys() {
    OPENSSL_cleanse(seal.data(), seal.size());
  }
};

MachineKeys machineKeys() {
  std::string id, secret;
  Wipe wipeSecret{secret};
  {
    std::lock_guard lock(mu);
    id = readMachineId();
    secret = machineSecret(dirOverride.empty() ? defaultDir() : dirOverride);
  }
  // HKDF-SHA256 with the machine id as salt: extract, then one block of expand.
  std::string prk = hmacSha256(id, secret);
  Wipe wipePrk{prk};
  MachineKeys k;
  k.seal = hmacSha256(prk, std::string(kSealInfo) + '\x01');
  k.tag = hmacSha256(prk, kTagInfo).substr(0, kMachineTagBytes);
  return k;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* u8(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

std::string MachineSecretDir() {
  std::lock_guard lock(mu);
  return dirOverride.empty() ? defaultDir() : dirOverride;
}

void SetMachineSecretDir(std::string dir) {
  std::lock_guard lock(mu);
  dirOverride = std::move(dir);
}

void SetMachineIdOverride(std::optional<std::string> id) {
  std::lock_guard lock(mu);
  idOverride = std::move(id);
}

void SetMachineIdPath(std::string path) {
  std::lock_guard lock(mu);
  idPath = std::move(path);
}

namespace {

class MachineSeal : public Protection {
 public:
  std::string Protect(std::string_view data, std::string_view entropy) override;
  std::string Unprotect(std::string_view blob, std::string_view entropy) override;
};

}  // namespace

Protection& SystemProtection() {
  static MachineSeal seal;
  return seal;
}

std::string MachineSeal::Protect(std::string_view data, std::string_view entropy) {
  MachineKeys k = machineKeys();
  std::string nonce = core::RandomBytes(kNonceBytes);

  std::string out;
  out.reserve(kHeaderBytes + data.size() + kGcmTagBytes);
  out.push_back(static_cast<char>(kVersion));
  out += k.tag;
  out += nonce;
  out.resize(kHeaderBytes + data.size() + kGcmTagBytes);
  auto* ct = reinterpret_cast<unsigned char*>(out.data()) + kHeaderBytes;

  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, u8(k.seal), u8(nonce)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, u8(entropy), static_cast<int>(entropy.size())) !=
          1 ||
      EVP_EncryptUpdate(ctx.get(), ct, &len, u8(data), static_cast<int>(data.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), ct + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagBytes, ct + data.size()) != 1)
    throw core::Error("sealing the data failed");
  return out;
}

std::string MachineSeal::Unprotect(std::string_view blob, std::string_view entropy) {
  // Windows' data protection: a folder copied from a Windows computer.
  if (IsDpapiBlob(blob)) throw core::OtherComputerError("the data was protected on another computer (by Windows)");
  if (blob.size() < kHeaderBytes + kGcmTagBytes)
    throw core::Error("the protected data is damaged (too short)");
  if (static_cast<unsigned char>(blob[0]) != kVersion)
    throw core::Error(core::Format("the protected data is of an unknown kind (version %d)",
                                   static_cast<int>(static_cast<unsigned char>(blob[0]))));
  MachineKeys k = machineKeys();
  if (blob.substr(1, kMachineTagBytes) != k.tag) throw core::OtherComputerError("the data was protected on another computer");

  std::string_view nonce = blob.substr(1 + kMachineTagBytes, kNonceBytes);
  std::string_view ct = blob.substr(kHeaderBytes, blob.size() - kHeaderBytes - kGcmTagBytes);
  std::string tag(blob.substr(blob.size() - kGcmTagBytes));
  std::string out(ct.size(), '\0');
  auto* pt = reinterpret_cast<unsigned char*>(out.data());

  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, u8(k.seal), u8(nonce)) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, u8(entropy), static_cast<int>(entropy.size())) ==
          1 &&
      EVP_DecryptUpdate(ctx.get(), pt, &len, u8(ct), static_cast<int>(ct.size())) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagBytes, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), pt + len, &len) == 1;
  if (!ok) {
    OPENSSL_cleanse(out.data(), out.size());
    throw core::Error("the protected data is damaged or belongs to another use");
  }
  return out;
}

}  // namespace zlm::platform
