// The registered keys, the cipher of one unit and the crew that shares the
// units of one large read or write out: the cipher of the encrypting VFS
// (see vfs.cpp for the layout of an encrypted file).
//
// Keys
// ----
// The registered keys live in a table from handle id to the key's bytes. A
// main database takes its key from the table when it opens and holds it while
// it is open; its -wal and -journal find that main file through
// sqlite3_database_file_object() and take the key from it, so they need no
// name of their own. The main file also remembers whether its first page read
// as a database under the key: when it did not, the key is wrong (or the file
// is foreign) and its -wal and -journal are refused, so that SQLite never runs
// recovery over them and, finding nothing it can read, resets or deletes them
// with the committed transactions they hold.
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "core/errors.h"
#include "core/random.h"
#include "sqlite/internal.h"
#include "sqlite/vfs.h"

namespace zlm::sqlite {
namespace detail {
namespace {

std::mutex keysMu;
std::unordered_map<std::string, std::shared_ptr<const Secret>>& keys() {
  static auto* k = new std::unordered_map<std::string, std::shared_ptr<const Secret>>();  // outlives every handle
  return *k;
}

}  // namespace

std::shared_ptr<const Secret> findKey(const char* id) {
  if (!id || !*id) return nullptr;
  std::lock_guard lk(keysMu);
  auto it = keys().find(id);
  return it == keys().end() ? nullptr : it->second;
}

void cryptUnit(Adiantum& cipher, uint8_t kind, bool enc, uint64_t index, uint8_t* p, std::size_t n) {
  uint8_t tweak[16] = {};
  for (int b = 0; b < 8; b++) tweak[b] = uint8_t(index >> (8 * b));
  tweak[8] = kind;
  if (enc)
    cipher.Encrypt(tweak, sizeof tweak, p, n);
  else
    cipher.Decrypt(tweak, sizeof tweak, p, n);
}

CipherCrew::CipherCrew(const uint8_t key[32], uint8_t kind)
    : kind_(kind), crew_(std::clamp(std::thread::hardware_concurrency(), 2u, 4u) - 1) {
  for (std::size_t i = 1; i < crew_.Workers(); ++i) ciphers_.push_back(std::make_unique<Adiantum>(key));
}

void CipherCrew::run(bool enc, uint64_t first, uint8_t* data, std::size_t count, Adiantum& own) {
  crew_.Run((count + kStride - 1) / kStride, [&](std::size_t worker, std::size_t job) {
    Adiantum& cipher = worker == 0 ? own : *ciphers_[worker - 1];
    const std::size_t end = std::min<std::size_t>((job + 1) * kStride, count);
    for (std::size_t j = job * kStride; j < end; ++j)
      cryptUnit(cipher, kind_, enc, first + j, data + j * kUnit, std::size_t(kUnit));
  });
}

}  // namespace detail

// ---- keys --------------------------------------------------------------------

struct KeyHandle::Registration {
  std::string id;
  ~Registration() { end(); }
  void end() {
    std::shared_ptr<const detail::Secret> gone;  // wiped outside the lock
    std::lock_guard lk(detail::keysMu);
    auto it = detail::keys().find(id);
    if (it == detail::keys().end()) return;
    gone = std::move(it->second);
    detail::keys().erase(it);
  }
};

const std::string& KeyHandle::id() const {
  static const std::string none;
  return reg_ ? reg_->id : none;
}

void KeyHandle::Release() {
  if (reg_) reg_->end();
  reg_.reset();
}

KeyHandle RegisterKey(std::string_view key) {
  if (key.size() != 32) throw core::Error("adiantum: a data key has 32 bytes");
  RegisterAdiantumVfs();
  auto secret = std::make_shared<detail::Secret>();
  std::memcpy(secret->bytes, key.data(), 32);
  KeyHandle h;
  h.reg_ = std::make_shared<KeyHandle::Registration>();
  // 128 random bits: an id nobody can guess names no key.
  h.reg_->id = core::RandomHex(16);
  std::lock_guard lk(detail::keysMu);
  detail::keys().emplace(h.reg_->id, std::move(secret));
  return h;
}

// ---- pages moved by the caller ----------------------------------------------

static_assert(PageCipher::kPage == detail::kUnit, "a page is one unit of a main database");

struct PageCipher::Impl {
  explicit Impl(const detail::Secret& key) : cipher(key.bytes) {}
  crypto::Adiantum cipher;
};

PageCipher::PageCipher(const KeyHandle& key) {
  std::shared_ptr<const detail::Secret> secret = detail::findKey(key.id().c_str());
  if (!secret) throw core::Error("adiantum: the key of the pages is not registered");
  impl_ = std::make_unique<Impl>(*secret);
}

PageCipher::~PageCipher() = default;

void PageCipher::Encrypt(uint64_t first, uint8_t* p, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    detail::cryptUnit(impl_->cipher, detail::kMainDb, true, first + i, p + i * kPage, kPage);
}

}  // namespace zlm::sqlite
