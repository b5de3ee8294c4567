#pragma once
// The backup file (".zlmbak"): the magic "ZLMBAK01", a 4-byte big-endian
// header length, the header as compact JSON, the body (the company database
// encrypted under a key derived for this one backup) and an HMAC-SHA256 tag
// over everything before it under a second derived key. Whoever holds the
// company's data key opens every backup of it; nobody else can.
//
// Nothing here holds the body in memory: writing and extracting stream it once.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/errors.h"

namespace zlm::backup {

// Magic, header length and header JSON are not those of a backup.
class NotBackupError : public core::ErrorKind<NotBackupError> {
 public:
  NotBackupError() : ErrorKind("not an Zelmora backup") {}
  using ErrorKind::ErrorKind;
};

// The length does not add up, the body is short or the tag is wrong.
class DamagedError : public core::ErrorKind<DamagedError> {
 public:
  DamagedError() : ErrorKind("the backup file is damaged") {}
  using ErrorKind::ErrorKind;
};

inline constexpr std::string_view kMagic = "ZLMBAK01";
inline constexpr uint32_t kMaxHeader = 16384;
inline constexpr std::size_t kTagSize = 32;

// The header of a backup file, in the order its JSON keys are written.
struct Header {
  int64_t V = 1;
  std::string Product;
  std::string ProductName;
  int64_t Customer = 0;
  std::string KeyID;
  std::string Salt;     // standard base64 of 16 random bytes
  std::string Created;  // RFC 3339 local time with its offset, whole seconds
  std::string App;
  std::string Kind;  // "auto", "manual" or "safety"
  int64_t Size = 0;  // the body's length in bytes

  // The 16 salt bytes; throws NotBackupError when Salt is not 16 bytes of base64.
  std::string salt() const;
  // The backup's database and MAC keys under the company's data key.
  std::string dbKey(std::string_view dataKey) const;
  std::string macKey(std::string_view dataKey) const;
  // The compact JSON of the header.
  std::string json() const;
};

// 16 new random bytes as standard base64.
std::string NewSalt();

// Writes a whole backup to the open file descriptor out: header, the database
// copy at dbCopy (already under h's database key) and the tag. h.Size is set
// from the copy's length. Throws on any error of the files; "the database copy
// changed while it was saved" when the copy's length moved while streaming.
void Write(int out, const std::string& dbCopy, std::string_view dataKey, Header& h);

// The pieces of Write for a body that is written into the backup file in
// place: the head (magic, header length and header JSON, h.Size already
// set) written at the start of fd, answering its length, where the body
// begins; and bytes written whole at an offset. Throw the file system's
// errors.
int64_t WriteHead(int fd, const Header& h);
void WriteAt(int fd, std::string_view bytes, int64_t at);

// The tag of a backup whose body is written in place, computed as the body
// is written: the head as WriteHead writes it for h, then the body's bytes in
// order. Final answers the tag; "the database copy changed while it was
// saved" when the body added up to other than h.Size bytes.
class BodyTag {
 public:
  BodyTag(const Header& h, std::string_view dataKey);
  ~BodyTag();
  BodyTag(const BodyTag&) = delete;
  BodyTag& operator=(const BodyTag&) = delete;
  void Add(const void* p, std::size_t n);
  int64_t Added() const { return added_; }
  std::string Final();

 private:
  class Hash;
  std::unique_ptr<Hash> mac_;
  int64_t size_;
  int64_t added_ = 0;
};

// Reads the header from the start of fd: answers it and the 12 + H bytes read
// (which begin the tag's input). Throws NotBackupError.
Header ReadHeaderFrom(int fd, std::string& headBytes);

// The header of the complete backup at path (the file's length must add up;
// the tag is not checked). Throws the file system's error, NotBackupError or
// DamagedError.
Header ReadHeader(const std::string& path);

// Writes the body of the backup at path to out (created 0600) and checks the
// tag; answers the body's database key. On any failure no output is left.
// Throws core::WrongKeyError ("the key %s does not open this backup"), DamagedError,
// NotBackupError or the file system's error.
std::string Extract(const std::string& path, std::string_view dataKey, const std::string& out);

}  // namespace zlm::backup
