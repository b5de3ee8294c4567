#pragma once
// The program's own small client of Google's OAuth 2.0 service and of the
// Google Drive v3 API, just large enough to copy backups to the shop owner's
// Drive: sign-in by the authorization-code flow with PKCE (S256), turning the
// kept refresh token into an access token, revoking it, and on Drive finding
// or making one folder, uploading a file (a resumable upload in one go),
// listing a folder, deleting a file and reading the account's address.
//
// The endpoints are Google's, or those under ZLM_GOOGLE_BASE, which is taken
// only as "http://127.0.0.1:PORT" or "http://localhost:PORT" so a stray
// setting never sends a token or a backup off the computer.
//
// Thread safety: a Client never changes after it is made and may serve many
// threads; a Drive belongs to the task that opened it. Tokens are never part
// of an error's text or a log line.
// Errors: AccessRemovedError, FullError, OfflineError (no answer came) and
// DriveError (any other refusal); callers tell the first three apart.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/errors.h"

namespace zlm::gdrive {

// The one scope asked for: files the program made itself.
inline constexpr std::string_view kScope = "https://www.googleapis.com/auth/drive.file";
inline constexpr std::string_view kFolderMime = "application/vnd.google-apps.folder";

// A refusal answered by Google: "google drive: <status> <reason> <message>".
class DriveError : public core::ErrorKind<DriveError> {
 public:
  DriveError(int status, std::string reason, std::string msg);
  int status() const { return status_; }
  const std::string& reason() const { return reason_; }
  const std::string& googleMessage() const { return googleMsg_; }

 private:
  int status_;
  std::string reason_, googleMsg_;
};

// The refresh token no longer works, or the sign-in did not grant Drive access.
class AccessRemovedError : public core::ErrorKind<AccessRemovedError> {
 public:
  AccessRemovedError() : ErrorKind("google drive access was removed") {}
  using ErrorKind::ErrorKind;
};

// The owner's Drive storage is used up.
class FullError : public core::ErrorKind<FullError> {
 public:
  FullError() : ErrorKind("google drive is full") {}
  using ErrorKind::ErrorKind;
};

// No answer came (network, name lookup, TLS or time-out): the text is
// "google could not be reached: " and the transport's own sentence.
class OfflineError : public core::ErrorKind<OfflineError> {
 public:
  explicit OfflineError(std::string_view cause);
};
inline constexpr std::string_view kOfflineText = "google could not be reached";

// Where the client sends its calls.
struct Endpoints {
  std::string Auth;    // the authorization page, .../o/oauth2/v2/auth
  std::string Token;   // .../token
  std::string Revoke;  // .../revoke
  std::string API;     // .../drive/v3
  std::string Upload;  // .../upload/drive/v3
};

// Google's published endpoints.
Endpoints GoogleEndpoints();
// The five endpoints under one base address (ZLM_GOOGLE_BASE).
Endpoints EndpointsUnder(std::string_view base);
// The base a ZLM_GOOGLE_BASE setting names: only "http://127.0.0.1:PORT" or
// "http://localhost:PORT" (one trailing "/" dropped); nothing otherwise.
std::optional<std::string> LoopbackBase(std::string_view setting);

struct Config {
  std::string ID;      // the OAuth client id; empty: no Google Drive feature
  std::string Secret;  // may be empty
  Endpoints At;
};

// The build's client, or the one the ZLM_GOOGLE_* settings name: a usable
// ZLM_GOOGLE_BASE puts the endpoints under it and lets ZLM_GOOGLE_CLIENT_ID
// and ZLM_GOOGLE_CLIENT_SECRET replace the build's; an unusable one is
// logged and ignored.
Config ConfigFromEnv();

// One file of Drive.
struct File {
  std::string ID;        // "id"
  std::string Name;      // "name"
  std::string Created;   // "createdTime"
  std::string Size;      // "size", a decimal text as Drive sends it
  bool Trashed = false;  // "trashed"
};

// Fills buf with up to n bytes of an upload's content and answers how many;
// 0 only at the end. Throws when the content cannot be read.
using Reader = std::function<std::size_t(char* buf, std::size_t n)>;

class Drive;

class Client {
 public:
  explicit Client(Config c);
  const Config& config() const { return c_; }

  // The address to open in the browser.
  std::string SignInURL(std::string_view redirect, std::string_view state, std::string_view verifier) const;
  // The refresh token the sign-in's code stands for.
  std::string Exchange(const core::Signal& stop, std::string_view code, std::string_view verifier,
                       std::string_view redirect) const;
  // A Drive with a fresh access token for the refresh token.
  Drive Open(const core::Signal& stop, std::string_view refresh) const;
  // Tells Google to forget the token; any answer counts as done.
  void Revoke(const core::Signal& stop, std::string_view token) const;

 private:
  friend class Drive;
  struct TokenReply {
    std::string Access, Refresh, Scope;
  };
  TokenReply token(const core::Signal& stop, std::vector<std::pair<std::string, std::string>> fields) const;

  Config c_;
};

// The client made once per open company: none when there is no client id.
std::shared_ptr<const Client> New(Config c);

// A Client and an access token, for the calls of one task.
class Drive {
 public:
  Drive(const Client& c, std::string access) : c_(&c), access_(std::move(access)) {}

  std::string Email(const core::Signal& stop) const;
  // Whether the file is there and not in the bin; an empty id is not, and
  // nothing is asked.
  bool Exists(const core::Signal& stop, const std::string& id) const;
  // The folder id when that folder is there, else a new folder of that name
  // at the top of the owner's Drive.
  std::string Folder(const core::Signal& stop, const std::string& id, const std::string& name) const;
  // Uploads size bytes read from content as a new file in the folder and
  // answers its id. Streamed: the content is never held whole. A failed or
  // cut-off upload leaves no file and is not resumed.
  std::string Upload(const core::Signal& stop, const std::string& folder, const std::string& name,
                     const std::string& mime, const Reader& content, int64_t size) const;
  // The first page of the folder's files not in the bin: at most 200, newest first.
  std::vector<File> List(const core::Signal& stop, const std::string& folder) const;
  // A file already gone counts as deleted.
  void Delete(const core::Signal& stop, const std::string& id) const;

 private:
  const Client* c_;
  std::string access_;
};

// 32 random bytes as unpadded base64url (43 characters): a PKCE verifier or
// a sign-in's state.
std::string Verifier();
// The S256 challenge of a verifier: unpadded base64url of its SHA-256.
std::string Challenge(std::string_view verifier);

// Sealing a token under the company's data key (AES-256-GCM under a key
// derived from it for this use alone), so a stored token reads only with the
// company's key; Unseal throws core::WrongKeyError for anything that was not
// sealed under that key.
std::string SealToken(std::string_view dataKey, std::string_view token);
std::string UnsealToken(std::string_view dataKey, std::string_view sealed);

}  // namespace zlm::gdrive
