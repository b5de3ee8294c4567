#include "whatsapp/client.h"

#include <gtest/gtest.h>

#include "core/utf8.h"
#include "support/fakes/wa_service.h"
#include "support/peak_memory.h"

namespace zlm::whatsapp {
namespace {

TEST(WhatsAppClient, AHugeAnswerIsRefusedWithoutBeingHeld) {
  testing::FakeWAService service;
  Client client(service.url());
  if (!testing::kPeaksMeasurable) GTEST_SKIP() << "the sanitizers hold freed memory";
  constexpr std::size_t kHuge = 64 << 20;
  service.hugeEvents(kHuge);
  std::string error;
  const std::size_t grown = testing::PeakGrowthOf([&] {
    core::Signal stop;
    try {
      client.PollEvents(service.secret(), stop);
    } catch (const core::Error& e) {
      error = e.what();
      if (error.find("too long") == std::string::npos) throw;
      return;
    }
    _exit(3);  // an answer of 64 MiB was taken
  });
  // A child that took the answer exits 3, which reads as the largest size.
  EXPECT_LT(grown, std::size_t{16} << 20) << "the answer was held whole";
}

TEST(WhatsAppClient, NamesAreCutAndOverlongPhonesDropped) {
  testing::FakeWAService service;
  Client client(service.url());
  core::Signal stop;
  std::string longName;
  for (int i = 0; i < 5000; ++i) longName += "आ";
  service.pushEvent({{"type", "connected"}, {"phone", std::string(5000, '9')}, {"pushName", longName}});
  std::vector<LinkEvent> events = client.PollEvents(service.secret(), stop);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].PushName, core::FirstLetters(longName, Client::kNameLimit));
  EXPECT_EQ(events[0].Phone, "");

  service.pushLinkItem({{"type", "success"}, {"phone", "919876543210"}, {"business", longName}});
  std::optional<LinkItem> item;
  while (!item) item = client.PollLink(service.secret(), stop);
  EXPECT_EQ(item->Phone, "919876543210");
  EXPECT_EQ(core::LetterCount(item->Business), Client::kNameLimit);
}

}  // namespace
}  // namespace zlm::whatsapp
