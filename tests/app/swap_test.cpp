// The company switcher: switches, failed switches, restores, the final close
// and which requests wait for a switch.
#include <gtest/gtest.h>
#include <chrono>
#include <thread>

#include <atomic>
#include <future>
#include <mutex>

#include "http/http.h"
#include "app/context.h"
#include "app/swap.h"
#include "backup/backup.h"
#include "companies/companies.h"
#include "core/clock.h"
#include "core/embed.h"
#include "core/files.h"
#include "core/log.h"
#include "masks/masks.h"
#include "store/store.h"
#include "support/fake_computer.h"
#include "support/temp_dir.h"
#include "update/update.h"
#include "vault/vault.h"

namespace zlm::app {
namespace {

using namespace std::chrono_literals;
using zlm::testing::TempDir;

class SwapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldSink_ = core::SetLogSink([this](std::string_view line) {
      std::lock_guard lk(logMu_);
      log_ += line;
    });
    book_ = std::shared_ptr<companies::Book>(companies::Book::Open(data_.path()));
  }
  void TearDown() override {
    if (swap_) swap_->close();
    swap_.reset();
    core::SetLogSink(oldSink_);
  }

  std::shared_ptr<Swap> make(bool openFirst = true) {
    ShopParams p;
    p.book = book_;
    p.logos = std::make_shared<LogoCache>(book_);
    p.reg = std::make_shared<const masks::Registry>(masks::LoadFor(nullptr));
    p.ui = std::shared_ptr<const core::FileTree>(core::SubTreeOf(core::Embedded(), "web/"));
    p.prod.Version = "1.0.0";
    p.upd = std::make_shared<update::Service>(update::Config{});
    swap_ = std::make_shared<Swap>(std::move(p), Context::make());
    if (openFirst) swap_->setCurrent(swap_->open());
    return swap_;
  }

  // The status of a request served through the switcher.
  int serve(const std::string& method, const std::string& target) {
    auto r = api::Request::make(method, target);
    http::RecordingWriter w;
    swap_->ServeHTTP(r, w);
    return w.status();
  }

  std::string log() {
    std::lock_guard lk(logMu_);
    return log_;
  }

  zlm::testing::FakeComputer computer_;
  TempDir data_;
  std::shared_ptr<companies::Book> book_;
  std::shared_ptr<Swap> swap_;
  std::mutex logMu_;
  std::string log_;
  core::LogSink oldSink_;
};

TEST_F(SwapTest, SwitchingToTheOpenCompanyClosesNothing) {
  make();
  swap_->openCompany("main");
  EXPECT_EQ(serve("GET", "/api/health"), 200);
  EXPECT_EQ(log().find("opened"), std::string::npos) << log();
}

TEST_F(SwapTest, AnIdNotInTheBookReopensTheOpenCompany) {
  make();
  EXPECT_THROW(swap_->openCompany("nope"), companies::NoCompanyError);
  EXPECT_NE(log().find("company nope could not be opened, main opens again: no such company"), std::string::npos)
      << log();
  EXPECT_EQ(book_->Active(), "main");
  EXPECT_EQ(book_->Previous(), "");
  EXPECT_EQ(serve("GET", "/api/health"), 200);
}

TEST_F(SwapTest, ACompanyThatDoesNotOpenLeavesTheOneBeforeOpen) {
  auto c = book_->Add(core::ProgramClock().now());
  core::MakeDirs(book_->Dir(c.ID), 0755);
  core::WriteFileAtomic(book_->Dir(c.ID) + "/shop.key", "not a key file", 0600);
  make();
  EXPECT_ANY_THROW(swap_->openCompany(c.ID));
  EXPECT_NE(log().find("company " + c.ID + " could not be opened, main opens again: "), std::string::npos) << log();
  EXPECT_EQ(book_->Active(), "main");
  EXPECT_EQ(book_->Previous(), c.ID);
  EXPECT_EQ(serve("GET", "/api/health"), 200);

  // A company that opens is switched to and the old store is closed.
  auto d = book_->Add(core::ProgramClock().now());
  swap_->openCompany(d.ID);
  EXPECT_EQ(book_->Active(), d.ID);
  EXPECT_NE(log().find("Company " + d.ID + " opened: " + book_->Dir(d.ID)), std::string::npos) << log();
  EXPECT_EQ(serve("GET", "/api/health"), 200);
}

TEST_F(SwapTest, AFailedRestoreReopensTheCompanyAndAnswersTheError) {
  make();
  backup::Config bc;
  bc.DataDir = data_.path();
  bc.DBPath = data_ / "zelmora.db";
  auto svc = backup::Service::New(bc);
  try {
    swap_->restore(svc, backup::Source{}, std::string(32, 'k'), 0);
    FAIL() << "the restore answered success";
  } catch (const core::Error& e) {
    EXPECT_NE(std::string(e.what()).find("nothing is ready to restore"), std::string::npos) << e.what();
  }
  EXPECT_NE(log().find("restore failed, the earlier data is still in use: nothing is ready to restore"),
            std::string::npos)
      << log();
  EXPECT_EQ(serve("GET", "/api/health"), 200);
}

// Waits until f holds, up to a generous bound for a loaded machine.
template <class F>
bool eventually(F f) {
  for (int i = 0; i < 1000 && !f(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return f();
}

TEST_F(SwapTest, OpeningHandsTheCompanyItsServicesAndStoppingEndsThem) {
  make(false);
  Shop shop = swap_->open();
  // The WhatsApp link and the two tasks of the company: the backup schedule
  // and the WhatsApp send worker.
  ASSERT_NE(shop.srv->whatsApp(), nullptr);
  EXPECT_EQ(shop.srv->account(), nullptr);  // no edition, no account server
  EXPECT_TRUE(eventually([&] { return shop.srv->work().running() == 2; })) << shop.srv->work().running();
  shop.stop();
  EXPECT_TRUE(eventually([&] { return shop.srv->work().running() == 0; })) << shop.srv->work().running();
  shop.st->Close();
}

TEST_F(SwapTest, CloseRunsOnce) {
  int stops = 0;
  make(false);
  swap_->setCurrent(Shop{nullptr, nullptr, nullptr, [&] { ++stops; }, data_.path()});
  swap_->close();
  swap_->close();
  EXPECT_EQ(stops, 1);
}

TEST_F(SwapTest, RemoteIsOffUntilACompanyIsOpen) {
  make(false);
  EXPECT_FALSE(swap_->remoteEnabled());
  swap_->setCurrent(swap_->open());
  EXPECT_FALSE(swap_->remoteEnabled());  // no account-server client in this run
}

// A shop whose handler holds every request until the test lets it go.
struct Held {
  // A promise, not std::latch: the latch of mingw's C++ library can miss its
  // wake-up under Wine and leave the test waiting for ever.
  std::promise<void> arrived;
  std::future<void> entered = arrived.get_future();
  std::promise<void> release;
  std::shared_future<void> go = release.get_future().share();
  std::atomic<bool> stopped{false};

  Shop shop(const std::string& dir) {
    return Shop{nullptr, nullptr,
                [this](api::Request&, api::ResponseWriter& w) {
                  arrived.set_value();
                  go.wait();
                  w.writeHeader(200);
                },
                [this] { stopped = true; }, dir};
  }
};

TEST_F(SwapTest, ASwitchWaitsForTheRequestsInFlight) {
  auto c = book_->Add(core::ProgramClock().now());
  make(false);
  Held held;
  swap_->setCurrent(held.shop(data_.path()));

  auto request = std::async(std::launch::async, [&] { return serve("GET", "/api/companies"); });
  held.entered.wait();
  auto sw = std::async(std::launch::async, [&] { swap_->openCompany(c.ID); });
  // The switch may not stop the company while a request still uses it.
  EXPECT_EQ(sw.wait_for(100ms), std::future_status::timeout);
  EXPECT_FALSE(held.stopped);
  held.release.set_value();
  EXPECT_EQ(request.get(), 200);
  sw.get();
  EXPECT_TRUE(held.stopped);
  EXPECT_EQ(book_->Active(), c.ID);
}

TEST_F(SwapTest, ExemptRequestsDoNotHoldTheSwitch) {
  auto c = book_->Add(core::ProgramClock().now());
  for (auto [method, target] : {std::pair{"GET", "/api/events"}, std::pair{"POST", "/api/companies/x/open"},
                                std::pair{"POST", "/api/companies"}}) {
    make(false);
    Held held;
    swap_->setCurrent(held.shop(data_.path()));
    auto request = std::async(std::launch::async, [&, m = method, t = target] { return serve(m, t); });
    held.entered.wait();
    const std::string to = book_->Active() == "main" ? c.ID : "main";
    auto sw = std::async(std::launch::async, [&] { swap_->openCompany(to); });
    bool done = sw.wait_for(10s) == std::future_status::ready;
    held.release.set_value();
    EXPECT_TRUE(done) << method << " " << target;
    sw.get();
    EXPECT_EQ(request.get(), 200);
    EXPECT_TRUE(held.stopped);
    swap_->close();
  }
}

}  // namespace
}  // namespace zlm::app
