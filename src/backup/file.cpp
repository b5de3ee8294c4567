#include "backup/file.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "core/base64.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/fmt.h"
#include "core/json.h"
#include "core/random.h"
#include "keys/keys.h"
#include "vault/vault.h"

namespace zlm::backup {

namespace {

// The labels the two per-backup keys are derived under.
constexpr std::string_view kDBLabel = "zelmora backup database";
constexpr std::string_view kMACLabel = "zelmora backup tag";

constexpr std::size_t kChunk = 4 << 20;

// A streaming HMAC-SHA256.
class Mac {
 public:
  explicit Mac(std::string_view key) {
    // Fetching the algorithm is slow; one fetch serves the program's life.
    static EVP_MAC* const hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (hmac) ctx_ = EVP_MAC_CTX_new(hmac);
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end()};
    if (!ctx_ || !EVP_MAC_init(ctx_, reinterpret_cast<const unsigned char*>(key.data()), key.size(), params)) {
      free();
      throw core::InternalError("HMAC-SHA256 is not available");
    }
  }
  Mac(const Mac&) = delete;
  Mac& operator=(const Mac&) = delete;
  ~Mac() { free(); }
  void update(const char* p, std::size_t n) {
    if (!EVP_MAC_update(ctx_, reinterpret_cast<const unsigned char*>(p), n))
      throw core::InternalError("HMAC-SHA256 failed");
  }
  std::string final() {
    std::string out(kTagSize, '\0');
    std::size_t n = 0;
    if (!EVP_MAC_final(ctx_, reinterpret_cast<unsigned char*>(out.data()), &n, out.size()) || n != kTagSize)
      throw core::InternalError("HMAC-SHA256 failed");
    return out;
  }

 private:
  void free() {
    EVP_MAC_CTX_free(ctx_);
    ctx_ = nullptr;
  }
  EVP_MAC_CTX* ctx_ = nullptr;
};

using core::Fd;

int openRead(const std::string& path) {
  int fd = core::OpenFd(path, O_RDONLY);
  if (fd < 0) throw core::Error(core::SysErrorText("open", path, errno));
  return fd;
}

// Reads up to n bytes, fewer only at the end of the file.
std::size_t readFull(int fd, char* p, std::size_t n, std::string_view what) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, p + got, n - got);
    if (r == 0) break;
    if (r < 0) {
      if (errno == EINTR) continue;
      throw core::Error(core::SysErrorText("read", what, errno));
    }
    got += static_cast<std::size_t>(r);
  }
  return got;
}

void writeFull(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      throw core::Error(core::SysErrorText("write", "the backup", errno));
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

void pwriteFull(int fd, const char* p, std::size_t n, int64_t at) { core::PwriteAll(fd, p, n, at, "the backup"); }

int64_t fileLength(int fd, std::string_view path) {
  core::FileStat st;
  if (core::StatFd(fd, st) != 0) throw core::Error(core::SysErrorText("stat", path, errno));
  return st.size;
}

std::string bigEndian(uint32_t n) {
  std::string b(4, '\0');
  for (int i = 0; i < 4; ++i) b[static_cast<std::size_t>(i)] = static_cast<char>((n >> (24 - 8 * i)) & 0xff);
  return b;
}

// Reads a JSON member of the expected type; absent members keep their zero
// value, a member of another type is not a backup.
template <class T>
void member(const core::Json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it == j.end()) return;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) throw NotBackupError();
    out = it->get<std::string>();
  } else {
    if (!it->is_number_integer()) throw NotBackupError();
    out = it->get<int64_t>();
  }
}

// The pieces a backup is streamed through: the reader takes an empty one
// and hands it on filled, the writer takes the filled ones in order and
// gives them back. fail() ends both sides.
constexpr std::size_t kPiece = 1 << 20;
constexpr std::size_t kPieceCount = 4;

struct Piece {
  std::unique_ptr<char[]> bytes{new char[kPiece]};
  std::size_t len = 0;
};

class Pieces {
 public:
  // An empty piece to fill; null when the stream failed.
  Piece* empty() {
    std::unique_lock lk(mu_);
    changed_.wait(lk, [&] { return failed_ || queued_ < kPieceCount; });
    if (failed_) return nullptr;
    return &ring_[(first_ + queued_) % kPieceCount];
  }
  void filled(Piece*) {
    std::lock_guard lk(mu_);
    ++queued_;
    changed_.notify_all();
  }
  // The oldest filled piece; null when the stream failed.
  Piece* full() {
    std::unique_lock lk(mu_);
    changed_.wait(lk, [&] { return failed_ || queued_ > 0; });
    if (failed_) return nullptr;
    return &ring_[first_];
  }
  void written(Piece*) {
    std::lock_guard lk(mu_);
    first_ = (first_ + 1) % kPieceCount;
    --queued_;
    changed_.notify_all();
  }
  void fail() {
    std::lock_guard lk(mu_);
    failed_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  Piece ring_[kPieceCount];
  std::size_t first_ = 0, queued_ = 0;
  bool failed_ = false;
};

}  // namespace

std::string Header::salt() const {
  std::string out;
  if (Salt.size() != 24 || !core::Base64Decode(Salt, out) || out.size() != 16) throw NotBackupError();
  return out;
}

std::string Header::dbKey(std::string_view dataKey) const {
  return vault::Key(std::string(dataKey)).Derive(kDBLabel, salt()).bytes();
}

std::string Header::macKey(std::string_view dataKey) const {
  return vault::Key(std::string(dataKey)).Derive(kMACLabel, salt()).bytes();
}

std::string Header::json() const {
  nlohmann::ordered_json j{{"v", V},         {"product", Product}, {"productName", ProductName},
                           {"customer", Customer}, {"keyId", KeyID},     {"salt", Salt},
                           {"created", Created},   {"app", App},         {"kind", Kind},
                           {"size", Size}};
  return j.dump();
}

std::string NewSalt() { return core::Base64Encode(core::RandomBytes(16)); }

namespace {

std::string headOf(const Header& h) {
  const std::string json = h.json();
  return std::string(kMagic) + bigEndian(static_cast<uint32_t>(json.size())) + json;
}

}  // namespace

int64_t WriteHead(int fd, const Header& h) {
  const std::string head = headOf(h);
  pwriteFull(fd, head.data(), head.size(), 0);
  return static_cast<int64_t>(head.size());
}

class BodyTag::Hash : public Mac {
  using Mac::Mac;
};

BodyTag::BodyTag(const Header& h, std::string_view dataKey)
    : mac_(std::make_unique<Hash>(h.macKey(dataKey))), size_(h.Size) {
  const std::string head = headOf(h);
  mac_->update(head.data(), head.size());
}

BodyTag::~BodyTag() = default;

void BodyTag::Add(const void* p, std::size_t n) {
  mac_->update(static_cast<const char*>(p), n);
  added_ += static_cast<int64_t>(n);
}

std::string BodyTag::Final() {
  if (added_ != size_) throw core::Error("the database copy changed while it was saved");
  return mac_->final();
}

void WriteAt(int fd, std::string_view bytes, int64_t at) { pwriteFull(fd, bytes.data(), bytes.size(), at); }

void Write(int out, const std::string& dbCopy, std::string_view dataKey, Header& h) {
  Fd in(openRead(dbCopy));
  core::ExpectSequentialReads(in.fd);
  h.Size = fileLength(in.fd, dbCopy);
  const std::string head = headOf(h);
  Mac mac(h.macKey(dataKey));
  mac.update(head.data(), head.size());
  writeFull(out, head.data(), head.size());
  // Reading with hashing and writing take about the same time: a thread of
  // its own reads and hashes each piece while this one writes the piece
  // before, through a few pieces of memory whatever the size of the copy.
  Pieces pieces;
  int64_t streamed = 0;
  std::exception_ptr readFailed;
  std::thread reader([&] {
    try {
      for (;;) {
        Piece* p = pieces.empty();
        if (!p) return;  // the writing stopped
        p->len = readFull(in.fd, p->bytes.get(), kPiece, dbCopy);
        if (p->len > 0) mac.update(p->bytes.get(), p->len);
        pieces.filled(p);
        if (p->len == 0) return;
      }
    } catch (...) {
      readFailed = std::current_exception();
      pieces.fail();
    }
  });
  try {
    for (;;) {
      Piece* p = pieces.full();
      if (!p || p->len == 0) break;
      writeFull(out, p->bytes.get(), p->len);
      streamed += static_cast<int64_t>(p->len);
      pieces.written(p);
    }
  } catch (...) {
    pieces.fail();
    reader.join();
    throw;
  }
  reader.join();
  if (readFailed) std::rethrow_exception(readFailed);
  if (streamed != h.Size) throw core::Error("the database copy changed while it was saved");
  const std::string tag = mac.final();
  writeFull(out, tag.data(), tag.size());
}

Header ReadHeaderFrom(int fd, std::string& headBytes) {
  char fixed[12];
  if (readFull(fd, fixed, sizeof fixed, "the backup") != sizeof fixed) throw NotBackupError();
  if (std::string_view(fixed, 8) != kMagic) throw NotBackupError();
  uint32_t n = 0;
  for (int i = 8; i < 12; ++i) n = (n << 8) | static_cast<unsigned char>(fixed[i]);
  if (n == 0 || n > kMaxHeader) throw NotBackupError();
  std::string text(n, '\0');
  if (readFull(fd, text.data(), n, "the backup") != n) throw NotBackupError();
  const core::Json j = core::TryParseJson(text).value_or(core::Json());
  if (!j.is_object()) throw NotBackupError();
  Header h;
  h.V = 0;
  member(j, "v", h.V);
  member(j, "product", h.Product);
  member(j, "productName", h.ProductName);
  member(j, "customer", h.Customer);
  member(j, "keyId", h.KeyID);
  member(j, "salt", h.Salt);
  member(j, "created", h.Created);
  member(j, "app", h.App);
  member(j, "kind", h.Kind);
  member(j, "size", h.Size);
  if (h.V != 1 || h.KeyID.empty() || h.Size <= 0) throw NotBackupError();
  h.salt();
  headBytes.assign(fixed, sizeof fixed);
  headBytes += text;
  return h;
}

Header ReadHeader(const std::string& path) {
  Fd in(openRead(path));
  std::string head;
  Header h = ReadHeaderFrom(in.fd, head);
  const int64_t len = fileLength(in.fd, path);
  // Size is at most what a signed 64-bit length holds; compare without overflow.
  const int64_t rest = len - static_cast<int64_t>(head.size()) - static_cast<int64_t>(kTagSize);
  if (rest != h.Size) throw DamagedError();
  return h;
}

std::string Extract(const std::string& path, std::string_view dataKey, const std::string& out) {
  Fd in(openRead(path));
  std::string head;
  Header h = ReadHeaderFrom(in.fd, head);
  const std::string id = keys::KeyID(dataKey);
  if (id != h.KeyID) throw core::WrongKeyError(core::Format("the key %s does not open this backup", id));
  Mac mac(h.macKey(dataKey));
  mac.update(head.data(), head.size());
  int ofd = core::OpenFd(out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (ofd < 0) throw core::Error(core::SysErrorText("open", out, errno));
  Fd o(ofd);
  try {
    std::vector<char> buf(static_cast<std::size_t>(std::min<int64_t>(h.Size, kChunk)));
    int64_t left = h.Size;
    while (left > 0) {
      std::size_t want = static_cast<std::size_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size())));
      std::size_t n = readFull(in.fd, buf.data(), want, path);
      if (n == 0) throw DamagedError();
      mac.update(buf.data(), n);
      writeFull(o.fd, buf.data(), n);
      left -= static_cast<int64_t>(n);
    }
    if (int err = o.close(); err != 0) throw core::Error(core::SysErrorText("close", out, err));
    char tag[kTagSize];
    const std::string want = mac.final();
    if (readFull(in.fd, tag, sizeof tag, path) != sizeof tag || CRYPTO_memcmp(tag, want.data(), kTagSize) != 0)
      throw DamagedError();
  } catch (...) {
    if (o.fd >= 0) o.close();
    core::RemoveFile(out);
    throw;
  }
  return h.dbKey(dataKey);
}

}  // namespace zlm::backup
