// Kitchen tickets on paper: the ticket page per station with what each
// kind of ticket shows, and printing it with its refusals, its printer
// errors and the printed marks per station.
#include <gtest/gtest.h>

#include "core/base64.h"
#include "dine_shop.h"
#include "platform/printer.h"
#include "print/service.h"
#include "support/png_pages.h"

namespace zlm::api::testdine {
namespace {

class TicketSpooler : public platform::Spooler {
 public:
  std::exception_ptr fail;
  std::vector<std::string> jobs;
  void PagePrint(const std::string& printer, const std::string& title, const platform::PageSource& pages,
                 const platform::Paper&) override {
    if (fail) std::rethrow_exception(fail);
    jobs.push_back(printer + ":" + title + ":" + std::to_string(pages.count()));
  }
  std::vector<platform::Printer> Printers() override {
    return {{"Counter", true, "thermal", 576, false, "USB1", "POS"}};
  }
  // A receipt printer gets the ticket as printer commands.
  void RawPrint(const std::string& printer, const std::string& title, std::string_view) override {
    if (fail) std::rethrow_exception(fail);
    jobs.push_back(printer + ":" + title);
  }
};

// A restaurant whose tea is made at the bar, with a spooler for its tickets.
struct KitchenShop : DineShop {
  std::shared_ptr<TicketSpooler> sp = std::make_shared<TicketSpooler>();
  std::string t1, t2;

  KitchenShop() {
    writeOn(*st, [](sqlite::WriteTx& tx) {
      tx.exec(
          "INSERT INTO item_groups (id, sector, name, created_at, updated_at) "
          "VALUES ('drinks', 'restaurant', 'Drinks', 'x', 'x')");
      tx.exec("UPDATE items SET group_id = 'drinks' WHERE id = 'tea'");
    });
    Server::Parts p;
    p.st = st;
    p.masks = std::make_shared<const masks::Registry>(masks::Load());
    p.print = print::NewService(sp, {});
    srv = std::make_unique<Server>(std::move(p));
    h = srv->Handler();
    Json floor = json("owner", "GET", "/api/dine/floor", nullptr);
    t1 = floor["tables"][0]["id"];
    t2 = floor["tables"][1]["id"];
  }
  void stations(const Json& list, const Json& groups = Json::object()) {
    json("owner", "PUT", "/api/dine/kitchens", {{"stations", list}, {"groups", groups}});
  }
  std::string page(const std::string& kot, const std::string& query = "") {
    auto a = call("waiter", "GET", "/api/dine/kots/" + kot + "/print" + query);
    EXPECT_EQ(a.status, 200) << kot << query << ": " << a.body;
    return a.body;
  }
  int64_t unprinted(const std::string& kot) {
    return count("SELECT COUNT(*) FROM kot_lines WHERE printed_at = '' AND kot_id = '" + kot + "'");
  }
};

bool pageHas(const std::string& page, const std::string& text) { return page.find(text) != std::string::npos; }

Json ticketJob(int pages, const std::string& key = "job-1") {
  Json list = Json::array();
  for (int n = 0; n < pages; ++n) list.push_back(core::Base64Encode(testing::SolidPNG(8, 8)));
  return {{"key", key}, {"pages", list}};
}

TEST(DineTickets, OnePagePerStationWithWhatTheTicketIs) {
  KitchenShop shop;
  shop.stations({{{"id", "main"}, {"name", ""}}, {{"id", "bar"}, {"name", "Bar"}, {"printer", "Counter"}}},
                {{"drinks", "bar"}});
  Json first = {
      {"id", "kot-dddd-0000-0001"}, {"channel", "dine"},
      {"tableId", shop.t1},         {"guests", 3},
      {"note", "No onion at all"},  {"lines", {{{"itemId", "dal"}, {"qty", 2}, {"note", "less oil"}}, dish("tea", 1)}}};
  std::string order = shop.json("waiter", "POST", "/api/dine/kots", first)["order"]["id"];

  std::string all = shop.page("kot-dddd-0000-0001", "?dots=384");
  EXPECT_TRUE(pageHas(all, "width: 192px"));
  EXPECT_TRUE(pageHas(all, "NEW ORDER"));
  EXPECT_TRUE(pageHas(all, "Table 1"));
  EXPECT_TRUE(pageHas(all, "Guests: 3"));
  EXPECT_TRUE(pageHas(all, "No onion at all"));
  EXPECT_TRUE(pageHas(all, "» less oil"));
  EXPECT_TRUE(pageHas(all, "Ravi"));  // no waiter named: the sender
  EXPECT_FALSE(pageHas(all, "kot__station\">"));

  std::string bar = shop.page("kot-dddd-0000-0001", "?station=bar");
  EXPECT_TRUE(pageHas(bar, "width: 288px"));
  EXPECT_TRUE(pageHas(bar, "<div class=\"kot__station\">Bar</div>"));
  EXPECT_TRUE(pageHas(bar, "Tea"));
  EXPECT_FALSE(pageHas(bar, "Dal"));
  std::string main = shop.page("kot-dddd-0000-0001", "?station=main&lang=fr");
  EXPECT_TRUE(pageHas(main, "<div class=\"kot__station\">Main kitchen</div>"));
  EXPECT_TRUE(pageHas(main, "Dal"));
  EXPECT_FALSE(pageHas(main, "Tea"));
  EXPECT_EQ(shop.call("waiter", "GET", "/api/dine/kots/kot-dddd-0000-0001/print?station=grill").status, 404);
  std::string ar = shop.page("kot-dddd-0000-0001", "?lang=ar");
  EXPECT_TRUE(pageHas(ar, "dir=\"rtl\""));
  EXPECT_TRUE(pageHas(ar, "طاولة 1"));

  // The second ticket runs after the first: no note, the guests still.
  shop.json("waiter", "POST", "/api/dine/kots",
            {{"id", "kot-dddd-0000-0002"}, {"orderId", order}, {"lines", {dish("naan", 2)}}});
  shop.json("waiter", "POST", "/api/dine/orders/" + order + "/shift", {{"tableId", shop.t2}});
  std::string second = shop.page("kot-dddd-0000-0002");
  EXPECT_TRUE(pageHas(second, "RUNNING ORDER · SERVE FIRST"));
  EXPECT_FALSE(pageHas(second, "No onion"));
  EXPECT_TRUE(pageHas(second, "Guests: 3"));
  EXPECT_TRUE(pageHas(second, "Table 1"));  // sent before the shift
  Json c = shop.json("owner", "POST", "/api/dine/orders/" + order + "/cancel-items",
                     {{"id", "kot-dddd-0000-0003"},
                      {"lines", {{{"itemId", "naan"}, {"qty", 2}, {"price", 4000}}}},
                      {"reason", "burnt"}});
  std::string cancel = shop.page(c["kot"]);
  EXPECT_TRUE(pageHas(cancel, "CANCELLED"));
  EXPECT_TRUE(pageHas(cancel, "kot__qty\">2<"));
  EXPECT_TRUE(pageHas(cancel, "Reason</b>: burnt"));
  EXPECT_TRUE(pageHas(cancel, "Table 2"));
  EXPECT_FALSE(pageHas(cancel, "Guests"));

  Json parcel =
      shop.json("counter", "POST", "/api/dine/kots", kot("kot-dddd-0000-0004", "takeaway", "", {dish("dal", 1)}));
  std::string p = shop.page("kot-dddd-0000-0004", "?station=main");
  EXPECT_TRUE(pageHas(p, "Parcel #" + std::to_string(parcel["order"]["no"].get<int>())));

  // With the main kitchen alone, a ticket asked for it names no station.
  shop.stations(Json::array());
  EXPECT_FALSE(pageHas(shop.page("kot-dddd-0000-0004", "?station=main"), "kot__station\">"));
}

TEST(DineTickets, PrintingMarksTheStationsLinesOrAnswersWhyNot) {
  KitchenShop shop;
  shop.stations({{{"id", "main"}, {"name", "Hot"}}, {{"id", "bar"}, {"name", "Bar"}}}, {{"drinks", "bar"}});
  shop.json("waiter", "POST", "/api/dine/kots",
            kot("kot-eeee-0000-0001", "dine", shop.t1, {dish("dal", 1), dish("tea", 1)}));
  const std::string kotID = "kot-eeee-0000-0001";
  const std::string unreadable = "The KOT could not be read. Please print again.";
  struct Case {
    std::string body;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"not json", 400, unreadable},
      {Json{{"key", "k"}, {"pages", {"!!not base64"}}}.dump(), 400, unreadable},
      {ticketJob(2).dump(), 400, "The bill pages could not be read. Please print again."},
      {ticketJob(0).dump(), 400, "The bill pages could not be read. Please print again."},
  };
  for (const auto& c : cases) {
    auto a = shop.call("waiter", "POST", "/api/dine/kots/" + kotID + "/print", c.body);
    EXPECT_EQ(a.status, c.status) << c.body;
    EXPECT_EQ(Json::parse(a.body, nullptr, false)["error"], c.error) << c.body;
  }
  EXPECT_EQ(shop.call("waiter", "POST", "/api/dine/kots/nope-nope-nope-nope/print", ticketJob(1).dump()).status, 404);
  EXPECT_EQ(shop.call("waiter", "POST", "/api/dine/kots/" + kotID + "/print?station=grill", ticketJob(1).dump()).status,
            404);

  shop.sp->fail = std::make_exception_ptr(platform::PrinterError("paper_out", "Counter"));
  auto out = shop.call("waiter", "POST", "/api/dine/kots/" + kotID + "/print?station=bar", ticketJob(1).dump());
  EXPECT_EQ(out.status, 503);
  EXPECT_EQ(Json::parse(out.body)["code"], "paper_out");
  EXPECT_EQ(Json::parse(out.body)["printer"], "Counter");
  EXPECT_EQ(shop.unprinted(kotID), 2);
  shop.sp->fail = nullptr;

  auto [ch, cancel] = shop.srv->hub().subscribe();
  auto bar =
      shop.call("waiter", "POST", "/api/dine/kots/" + kotID + "/print?station=bar", ticketJob(1, "job-2").dump());
  ASSERT_EQ(bar.status, 200) << bar.body;
  EXPECT_EQ(Json::parse(bar.body), (Json{{"printer", "Counter"}}));
  EXPECT_EQ(shop.sp->jobs, std::vector<std::string>{"Counter:KOT-1"});
  std::vector<std::string> topics;
  bool closed = false;
  ch->take(topics, closed);
  cancel();
  EXPECT_EQ(topics, std::vector<std::string>{"dine"});
  // The bar's line is printed; the ticket waits for the hot kitchen.
  EXPECT_EQ(shop.unprinted(kotID), 1);
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM kots WHERE printed_at = ''"), 1);
  EXPECT_EQ(shop.json("waiter", "POST", "/api/dine/kots/" + kotID + "/printed?station=main", nullptr),
            (Json{{"ok", true}}));
  EXPECT_EQ(shop.unprinted(kotID), 0);
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM kots WHERE printed_at = ''"), 0);
}

}  // namespace
}  // namespace zlm::api::testdine
