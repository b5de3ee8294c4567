#include <gtest/gtest.h>

#include <thread>

#include "sqlite/db.h"
#include "support/fakes/wa_service.h"
#include "support/temp_dir.h"
#include "whatsapp/whatsapp.h"

namespace zlm::whatsapp {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

const core::Time kStart = std::chrono::sys_days(std::chrono::year(2026) / 12 / 14) + std::chrono::hours(10);

// Waits up to five seconds of real time for what the service's threads do.
template <class F>
bool eventually(F f) {
  for (int i = 0; i < 500; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return f();
}

class LinkTest : public ::testing::Test {
 protected:
  testing::FakeWAService service;
  testing::TempDir dir;
  core::FakeClock clock{kStart};

  std::shared_ptr<Service> open() {
    sqlite::ConnOptions o;
    o.path = dir / "whatsapp.db";
    o.journalMode = sqlite::JournalMode::kWal;
    o.busyTimeout = std::chrono::milliseconds(10000);
    ServiceOptions so;
    so.url = service.url();
    so.clock = &clock;
    auto s = Service::Open(o, "Zelmora", so);
    s->OnChange([this] { ++changes; });
    return s;
  }
  bool state(Service& s, const std::string& want) {
    return eventually([&] { return s.State() == want; });
  }
  // Links by QR and brings the link online.
  void linkOnline(Service& s) {
    s.Link("");
    service.pushLinkItem({{"type", "qr"}, {"code", "QR-1"}});
    ASSERT_TRUE(eventually([&] { return s.QR() == "QR-1"; }));
    service.pushLinkItem({{"type", "success"}, {"phone", "919876543210"}, {"business", "Asha Stores"}});
    ASSERT_TRUE(state(s, "connecting") || s.State() == "online");
    service.pushEvent({{"type", "connected"}});
    ASSERT_TRUE(state(s, "online"));
  }

  std::atomic<int> changes{0};
};

TEST_F(LinkTest, QRLinkGoesOnlineAndSends) {
  auto s = open();
  EXPECT_EQ(s->State(), "off");
  EXPECT_THROW(s->Send("k", "919876543210", "hi", nullptr, core::Signal()), NotLinkedError);
  s->Link("");
  EXPECT_EQ(s->State(), "linking");
  EXPECT_FALSE(s->status().HasQR);
  service.pushLinkItem({{"type", "qr"}, {"code", "QR-1"}});
  ASSERT_TRUE(eventually([&] { return s->status().HasQR; }));
  EXPECT_EQ(s->QR(), "QR-1");
  service.pushLinkItem({{"type", "success"}, {"phone", "919876543210"}, {"business", "Asha Stores"}});
  ASSERT_TRUE(eventually([&] { return s->State() != "linking"; }));
  EXPECT_EQ(s->QR(), "");
  service.pushEvent({{"type", "connected"}, {"pushName", "Asha"}});
  ASSERT_TRUE(state(*s, "online"));
  Status st = s->status();
  EXPECT_EQ(st.Phone, "919876543210");
  EXPECT_EQ(st.Name, "Asha");
  EXPECT_EQ(st.Since, core::Rfc3339Local(kStart));
  EXPECT_GT(changes.load(), 3);
  EXPECT_FALSE(s->Send("row-1", "+91 98765 43210", "Thank you", nullptr, core::Signal()).empty());
  ASSERT_EQ(service.delivered().size(), 1u);
  EXPECT_EQ(service.delivered()[0].Text, "Thank you");
  // A second link while linked is refused and changes nothing.
  try {
    s->Link("");
    ADD_FAILURE() << "linked twice";
  } catch (const LinkError& e) {
    EXPECT_EQ(e.code(), "linked");
  }
  EXPECT_EQ(s->State(), "online");
}

TEST_F(LinkTest, PhoneNumbersAndPairingCodes) {
  auto s = open();
  for (const char* bad : {"12345", "1234567890123456"}) {
    try {
      s->Link(bad);
      ADD_FAILURE() << bad;
    } catch (const LinkError& e) {
      EXPECT_EQ(e.code(), "bad_phone");
    }
  }
  EXPECT_EQ(s->State(), "off");
  s->Link("00 91 98765 43210");
  service.pushLinkItem({{"type", "qr"}, {"code", "QR-1"}});
  ASSERT_TRUE(eventually([&] { return s->status().Code == "ABCD-EFGH"; }));
  service.pushLinkItem({{"type", "qr"}, {"code", "QR-2"}});
  ASSERT_TRUE(eventually([&] { return s->QR() == "QR-2"; }));
  EXPECT_EQ(service.pairings(), std::vector<std::string>{"+919876543210"});
  // A pairing the service refuses keeps the link and says bad_phone.
  s->Link("+49 151 0000 0000");
  service.pushLinkItem({{"type", "qr"}, {"code", "QR-3"}});
  ASSERT_TRUE(eventually([&] { return s->status().Error == "bad_phone"; }));
  EXPECT_EQ(s->State(), "linking");
}

TEST_F(LinkTest, LinkWindowTimeoutAndCancel) {
  auto s = open();
  s->Link("");
  clock.advance(minutes(4));
  ASSERT_TRUE(eventually([&] { return s->status().Error == "timeout"; }));
  EXPECT_EQ(s->State(), "off");
  s->Link("");
  EXPECT_EQ(s->status().Error, "");
  service.pushLinkItem({{"type", "outdated"}});
  ASSERT_TRUE(eventually([&] { return s->status().Error == "outdated"; }));
  s->Link("");
  s->CancelLink();
  EXPECT_EQ(s->State(), "off");
  EXPECT_EQ(s->status().Error, "");
}

TEST_F(LinkTest, ConnectionEventsAndLogOut) {
  auto s = open();
  linkOnline(*s);
  service.pushEvent({{"type", "replaced"}});
  ASSERT_TRUE(eventually([&] { return s->status().Error == "replaced"; }));
  EXPECT_EQ(s->State(), "offline");
  EXPECT_FALSE(s->Online());
  service.pushEvent({{"type", "connected"}});
  ASSERT_TRUE(state(*s, "online"));
  EXPECT_EQ(s->status().Error, "");
  service.pushEvent({{"type", "logged_out"}});
  ASSERT_TRUE(eventually([&] { return s->status().Error == "logged_out"; }));
  EXPECT_EQ(s->State(), "off");
  s->Close();
  // The device was forgotten.
  EXPECT_EQ(open()->State(), "off");
}

TEST_F(LinkTest, AHugePushNameIsStoredAndShownCut) {
  const std::string huge(200'000, 'x');  // within the answer's limit
  {
    auto s = open();
    linkOnline(*s);
    service.pushEvent({{"type", "connected"}, {"pushName", huge}});
    ASSERT_TRUE(eventually([&] { return s->status().Name != "Asha Stores"; }));
    EXPECT_EQ(s->status().Name, std::string(Client::kNameLimit, 'x'));
  }
  EXPECT_EQ(open()->status().Name, std::string(Client::kNameLimit, 'x'));
}

TEST_F(LinkTest, AReopenedLinkIsOfflineThenConnectsAndUnlinks) {
  {
    auto s = open();
    linkOnline(*s);
  }
  auto s = open();
  Status st = s->status();
  EXPECT_EQ(st.State, "offline");
  EXPECT_EQ(st.Phone, "919876543210");
  EXPECT_EQ(st.Name, "Asha Stores");
  core::Signal done;
  std::thread run([&] { s->Run(done); });
  ASSERT_TRUE(state(*s, "connecting"));
  service.pushEvent({{"type", "connected"}});
  ASSERT_TRUE(state(*s, "online"));
  s->Unlink();
  EXPECT_EQ(s->State(), "off");
  EXPECT_EQ(service.logouts(), 1);
  done.close();
  run.join();
}

}  // namespace
}  // namespace zlm::whatsapp
