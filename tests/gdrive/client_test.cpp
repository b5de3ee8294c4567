#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <random>

#include "core/random.h"
#include "gdrive/gdrive.h"
#include "http/http.h"
#include "support/fakes/google.h"

namespace zlm::gdrive {
namespace {

using testing::FakeGoogle;

Config fakeConfig(const FakeGoogle& g) { return Config{g.clientID(), g.secret(), EndpointsUnder(g.base())}; }

// A port on loopback nothing listens on.
int deadPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

Reader readerOf(const std::string& bytes) {
  auto at = std::make_shared<std::size_t>(0);
  return [&bytes, at](char* buf, std::size_t n) {
    std::size_t k = std::min(n, bytes.size() - *at);
    std::copy_n(bytes.data() + *at, k, buf);
    *at += k;
    return k;
  };
}

class GDriveClient : public ::testing::Test {
 protected:
  // A signed-in client: its refresh token and an open Drive.
  std::string signIn() {
    const std::string verifier = Verifier();
    const std::string redirect = "http://127.0.0.1:8080/api/backup/gdrive/done";
    auto consent = google.approve(client.SignInURL(redirect, "st4te", verifier));
    EXPECT_FALSE(consent.Code.empty());
    return client.Exchange(stop, consent.Code, verifier, redirect);
  }

  FakeGoogle google;
  Client client{fakeConfig(google)};
  core::Signal stop;
};

TEST(GDriveSettings, NoClientIDMeansNoClient) {
  EXPECT_EQ(New(Config{"", "secret", GoogleEndpoints()}), nullptr);
  EXPECT_NE(New(Config{"id", "", GoogleEndpoints()}), nullptr);
}

TEST(GDriveSettings, OnlyLoopbackBasesAreTaken) {
  struct Case {
    const char* setting;
    const char* want;  // nullptr: refused
  } cases[] = {
      {"http://127.0.0.1:9000", "http://127.0.0.1:9000"},
      {"http://localhost:9000/", "http://localhost:9000"},
      {"http://127.0.0.1", nullptr},
      {"https://127.0.0.1:9000", nullptr},
      {"http://127.0.0.1:9000/path", nullptr},
      {"http://127.0.0.1.evil.com:9000", nullptr},
      {"http://127.0.0.1:9000@evil.com", nullptr},
      {"http://10.0.0.5:9000", nullptr},
      {"http://localhost:0", nullptr},
      {"http://localhost:70000", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto got = LoopbackBase(c.setting);
    if (c.want) {
      EXPECT_EQ(got.value_or("<none>"), c.want) << c.setting;
    } else {
      EXPECT_FALSE(got.has_value()) << c.setting;
    }
  }
}

TEST(GDriveSettings, EnvironmentNamesOnlyALoopbackServer) {
  ::setenv("ZLM_GOOGLE_CLIENT_ID", "env-client", 1);
  ::setenv("ZLM_GOOGLE_CLIENT_SECRET", "env-secret", 1);
  ::setenv("ZLM_GOOGLE_BASE", "http://example.com:80", 1);
  Config stray = ConfigFromEnv();
  EXPECT_EQ(stray.At.Token, GoogleEndpoints().Token);
  EXPECT_NE(stray.ID, "env-client");  // the client id follows the base only
  ::setenv("ZLM_GOOGLE_BASE", "http://127.0.0.1:4567", 1);
  Config local = ConfigFromEnv();
  EXPECT_EQ(local.ID, "env-client");
  EXPECT_EQ(local.Secret, "env-secret");
  EXPECT_EQ(local.At.Auth, "http://127.0.0.1:4567/o/oauth2/v2/auth");
  EXPECT_EQ(local.At.Token, "http://127.0.0.1:4567/token");
  EXPECT_EQ(local.At.Revoke, "http://127.0.0.1:4567/revoke");
  EXPECT_EQ(local.At.API, "http://127.0.0.1:4567/drive/v3");
  EXPECT_EQ(local.At.Upload, "http://127.0.0.1:4567/upload/drive/v3");
  ::unsetenv("ZLM_GOOGLE_BASE");
  ::unsetenv("ZLM_GOOGLE_CLIENT_ID");
  ::unsetenv("ZLM_GOOGLE_CLIENT_SECRET");
}

TEST(GDriveSignIn, VerifiersAreFreshUnpaddedBase64URL) {
  std::string a = Verifier(), b = Verifier();
  EXPECT_NE(a, b);
  for (const std::string& v : {a, b}) {
    ASSERT_EQ(v.size(), 43u);
    for (char c : v) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << v;
  }
  // RFC 7636's example verifier and its S256 challenge.
  EXPECT_EQ(Challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST_F(GDriveClient, SignInAddressListsItsParametersInOrder) {
  const std::string verifier = Verifier();
  std::string url = client.SignInURL("http://127.0.0.1:8080/api/backup/gdrive/done", "the state", verifier);
  EXPECT_EQ(url, google.base() + "/o/oauth2/v2/auth?access_type=offline&client_id=zelmora-test-client&code_challenge=" +
                     FakeGoogle::challengeOf(verifier) +
                     "&code_challenge_method=S256&prompt=consent&redirect_uri=http%3A%2F%2F127.0.0.1%3A8080%2Fapi%"
                     "2Fbackup%2Fgdrive%2Fdone&response_type=code&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%"
                     "2Fdrive.file&state=the+state");
}

TEST_F(GDriveClient, ExchangeProvesTheVerifierOnce) {
  const std::string redirect = "http://127.0.0.1:8080/api/backup/gdrive/done";
  const std::string verifier = Verifier();
  auto consent = google.approve(client.SignInURL(redirect, "s", verifier));
  ASSERT_FALSE(consent.Code.empty());
  // Another verifier does not match the challenge; the code is then spent.
  EXPECT_THROW(client.Exchange(stop, consent.Code, Verifier(), redirect), AccessRemovedError);

  consent = google.approve(client.SignInURL(redirect, "s", verifier));
  std::string refresh = client.Exchange(stop, consent.Code, verifier, redirect);
  EXPECT_EQ(refresh, google.refreshTokens().back());
  EXPECT_THROW(client.Exchange(stop, consent.Code, verifier, redirect), AccessRemovedError);
  // The token call sent the client's id and secret with the grant.
  std::string body = google.tokenBodies().back();
  EXPECT_NE(body.find("client_secret=shh-client-secret"), std::string::npos) << body;
  EXPECT_NE(body.find("code_verifier=" + verifier), std::string::npos) << body;
}

TEST_F(GDriveClient, TokenRefusalsAreToldApart) {
  // Another redirect address: a 400 with its own error word.
  const std::string verifier = Verifier();
  auto consent = google.approve(client.SignInURL("http://127.0.0.1:1/a", "s", verifier));
  try {
    client.Exchange(stop, consent.Code, verifier, "http://127.0.0.1:2/b");
    FAIL() << "exchanged";
  } catch (const DriveError& e) {
    EXPECT_EQ(e.status(), 400);
    EXPECT_EQ(e.reason(), "redirect_uri_mismatch");
    EXPECT_EQ(e.googleMessage(), "Bad redirect");
    EXPECT_STREQ(e.what(), "google drive: 400 redirect_uri_mismatch Bad redirect");
  }
  // A client the token endpoint does not know.
  Client stranger(Config{"someone-else", "x", EndpointsUnder(google.base())});
  try {
    stranger.Open(stop, "1//whatever");
    FAIL() << "opened";
  } catch (const DriveError& e) {
    EXPECT_EQ(e.status(), 401);
    EXPECT_EQ(e.reason(), "invalid_client");
  }
}

TEST_F(GDriveClient, ExchangeWantsARefreshTokenAndTheDriveScope) {
  google.omitRefreshToken(true);
  try {
    signIn();
    FAIL() << "signed in";
  } catch (const DriveError& e) {
    EXPECT_EQ(e.status(), 200);
    EXPECT_EQ(e.reason(), "no_refresh_token");
  }
  google.omitRefreshToken(false);
  google.grantScope("https://www.googleapis.com/auth/drive.readonly openid");
  EXPECT_THROW(signIn(), AccessRemovedError);
  google.grantScope("https://www.googleapis.com/auth/drive.file.other");
  EXPECT_THROW(signIn(), AccessRemovedError);
  google.grantScope("openid https://www.googleapis.com/auth/drive.file");
  EXPECT_FALSE(signIn().empty());
  google.grantScope("");
  EXPECT_FALSE(signIn().empty());
}

TEST_F(GDriveClient, RevokedRefreshTokensNoLongerOpen) {
  std::string refresh = signIn();
  Drive d = client.Open(stop, refresh);
  EXPECT_EQ(d.Email(stop), "owner@example.com");
  client.Revoke(stop, refresh);
  EXPECT_EQ(google.revoked(), std::vector<std::string>{refresh});
  EXPECT_THROW(client.Open(stop, refresh), AccessRemovedError);
  // The Drive opened before lost its access too.
  EXPECT_THROW(d.Email(stop), AccessRemovedError);
}

TEST_F(GDriveClient, DriveRefusalsAreToldApart) {
  Drive d = client.Open(stop, signIn());
  const std::string folder = d.Folder(stop, "", "Zelmora Backup");
  enum Want { kFull, kOther, kRemoved };
  struct Case {
    FakeGoogle::Refusal r;
    Want want;
  } cases[] = {
      {{403, "storageQuotaExceeded", "The user's Drive storage quota has been exceeded."}, kFull},
      {{403, "quotaExceeded", "The user's Drive STORAGE quota has been exceeded."}, kFull},
      {{403, "quotaExceeded", "Rate limit exceeded."}, kOther},
      {{403, "rateLimitExceeded", "storage"}, kOther},
      {{500, "backendError", "Backend Error"}, kOther},
      {{401, "authError", "Invalid Credentials"}, kRemoved},
      {{400, "", ""}, kOther},
  };
  for (const auto& c : cases) {
    google.refuseNext(c.r);
    try {
      d.List(stop, folder);
      ADD_FAILURE() << c.r.Reason << " listed";
    } catch (const FullError&) {
      EXPECT_EQ(c.want, kFull) << c.r.Reason << " " << c.r.Message;
    } catch (const AccessRemovedError&) {
      EXPECT_EQ(c.want, kRemoved) << c.r.Reason;
    } catch (const DriveError& e) {
      EXPECT_EQ(c.want, kOther) << c.r.Reason;
      EXPECT_EQ(e.status(), c.r.Status);
      EXPECT_EQ(e.reason(), c.r.Reason);
      EXPECT_EQ(e.googleMessage(), c.r.Message);
    }
  }
}

TEST_F(GDriveClient, ExistsAndFolder) {
  Drive d = client.Open(stop, signIn());
  const std::size_t before = google.calls().size();
  EXPECT_FALSE(d.Exists(stop, ""));
  EXPECT_EQ(google.calls().size(), before);  // nothing asked

  std::string folder = d.Folder(stop, "", "Zelmora Backup");
  EXPECT_EQ(google.folders().size(), 1u);
  EXPECT_EQ(google.file(folder)->Name, "Zelmora Backup");
  EXPECT_EQ(d.Folder(stop, folder, "Zelmora Backup"), folder);
  EXPECT_EQ(google.folders().size(), 1u);

  std::string f = google.addFile(folder, "a.zlmbak");
  EXPECT_TRUE(d.Exists(stop, f));
  google.trash(f);
  EXPECT_FALSE(d.Exists(stop, f));
  google.remove(f);
  EXPECT_FALSE(d.Exists(stop, f));

  google.remove(folder);
  std::string again = d.Folder(stop, folder, "Zelmora Backup");
  EXPECT_NE(again, folder);
  EXPECT_TRUE(google.file(again).has_value());
}

TEST_F(GDriveClient, ListIsNewestFirstAndEscapesTheFolder) {
  Drive d = client.Open(stop, signIn());
  std::string folder = google.addFile("root", "it's mine");
  // A folder id holding an apostrophe is escaped in the query.
  EXPECT_TRUE(d.List(stop, "a'b").empty());
  EXPECT_EQ(google.lastListQuery(), "'a\\'b' in parents and trashed = false");

  std::string first = google.addFile(folder, "one.zlmbak", "1");
  std::string second = google.addFile(folder, "two.zlmbak", "22");
  std::string gone = google.addFile(folder, "three.zlmbak");
  google.trash(gone);
  google.addFile("elsewhere", "other.zlmbak");
  auto files = d.List(stop, folder);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].ID, second);
  EXPECT_EQ(files[0].Name, "two.zlmbak");
  EXPECT_EQ(files[0].Size, "2");
  EXPECT_FALSE(files[0].Created.empty());
  EXPECT_EQ(files[1].ID, first);
}

TEST_F(GDriveClient, DeleteCountsAGoneFileAsDone) {
  Drive d = client.Open(stop, signIn());
  std::string f = google.addFile("root", "x");
  d.Delete(stop, f);
  EXPECT_FALSE(google.file(f).has_value());
  EXPECT_NO_THROW(d.Delete(stop, f));
  google.refuseNext({403, "insufficientFilePermissions", "no"});
  EXPECT_THROW(d.Delete(stop, f), DriveError);
}

TEST_F(GDriveClient, UploadStreamsTheWholeContent) {
  Drive d = client.Open(stop, signIn());
  std::string folder = d.Folder(stop, "", "Zelmora Backup");
  std::mt19937 rng(7);
  std::string content(700 * 1024 + 13, '\0');
  for (char& c : content) c = static_cast<char>(rng());
  std::string id = d.Upload(stop, folder, "Shree backup.zlmbak", "application/octet-stream", readerOf(content),
                            static_cast<int64_t>(content.size()));
  auto f = google.file(id);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->Name, "Shree backup.zlmbak");
  EXPECT_EQ(f->Parent, folder);
  EXPECT_EQ(f->Mime, "application/octet-stream");
  EXPECT_TRUE(f->Content == content);
  EXPECT_EQ(google.openSessions(), 0);
}

TEST_F(GDriveClient, AFailedUploadLeavesNoFile) {
  Drive d = client.Open(stop, signIn());
  std::string folder = d.Folder(stop, "", "Zelmora Backup");
  std::string content(256 * 1024, 'b');
  auto upload = [&] {
    return d.Upload(stop, folder, "b.zlmbak", "application/octet-stream", readerOf(content),
                    static_cast<int64_t>(content.size()));
  };
  // Cut off half way by the server.
  google.interruptNextUpload();
  EXPECT_THROW(upload(), core::Error);
  EXPECT_TRUE(google.filesIn(folder).empty());
  // No address to send the content to.
  google.dropNextLocation();
  try {
    upload();
    FAIL() << "uploaded";
  } catch (const DriveError& e) {
    EXPECT_EQ(e.reason(), "no_upload_url");
  }
  // The content ends before its size.
  std::string shortContent(1000, 'c');
  EXPECT_THROW(d.Upload(stop, folder, "c.zlmbak", "application/octet-stream", readerOf(shortContent), 5000),
               core::IOError);
  EXPECT_TRUE(google.filesIn(folder).empty());
  // A reader that fails gives its own error.
  Reader broken = [](char*, std::size_t) -> std::size_t { throw core::IOError("disk gone"); };
  EXPECT_THROW(d.Upload(stop, folder, "d.zlmbak", "application/octet-stream", broken, 10), core::IOError);
  EXPECT_TRUE(google.filesIn(folder).empty());
  // The next try goes through whole.
  std::string id = upload();
  ASSERT_EQ(google.filesIn(folder).size(), 1u);
  EXPECT_EQ(google.file(id)->Content.size(), content.size());
}

TEST(GDriveOffline, NoAnswerIsOfflineByIdentity) {
  core::Signal stop;
  Client c(Config{"id", "", EndpointsUnder("http://127.0.0.1:" + std::to_string(deadPort()))});
  for (int i = 0; i < 2; ++i) {
    try {
      if (i == 0)
        c.Open(stop, "refresh");
      else
        c.Revoke(stop, "refresh");
      ADD_FAILURE() << "answered";
    } catch (const OfflineError& e) {
      std::string text = e.what();
      EXPECT_EQ(text.rfind("google could not be reached: ", 0), 0u) << text;
      EXPECT_GT(text.size(), std::string("google could not be reached: ").size());
      EXPECT_EQ(text.find("refresh"), std::string::npos) << "the token is never in the text";
    }
  }
}

TEST(GDriveSeal, OnlyTheSameKeyOpensAToken) {
  const std::string key = core::RandomBytes(32), other = core::RandomBytes(32);
  const std::string token = "1//0gSecretRefreshToken-abc";
  std::string sealed = SealToken(key, token);
  EXPECT_EQ(sealed.find(token), std::string::npos);
  EXPECT_NE(SealToken(key, token), sealed);  // a fresh nonce each time
  EXPECT_EQ(UnsealToken(key, sealed), token);
  EXPECT_THROW(UnsealToken(other, sealed), core::WrongKeyError);
  std::string tampered = sealed;
  tampered[tampered.size() - 6] = tampered[tampered.size() - 6] == 'A' ? 'B' : 'A';
  EXPECT_THROW(UnsealToken(key, tampered), core::WrongKeyError);
  EXPECT_THROW(UnsealToken(key, token), core::WrongKeyError);
  EXPECT_THROW(UnsealToken(key, ""), core::WrongKeyError);
}

}  // namespace
}  // namespace zlm::gdrive
