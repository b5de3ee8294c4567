// The code recorded on a voucher line: what a purchase may give an item, and
// which of its codes goods leaving or coming back carry.
#include "stock/lots.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/errors.h"
#include "support/company_fixtures.h"
#include "support/domain_calls.h"

namespace zlm::stock {
namespace {

struct Shop {
  testing::TempStore ts;
  store::Store& st = *ts.st;
  Shop() {
    testing::writeOn(st, [](sqlite::WriteTx& tx) {
      auto item = [&](const char* id, const char* name, const char* barcode, int stockable) {
        tx.exec(
            "INSERT INTO items (id, sector, name, barcode, price, stockable, created_at, updated_at) "
            "VALUES (?, 'retail', ?, ?, 100, ?, 'x', 'x')",
            id, name, barcode, stockable);
      };
      item("plain", "Plain", "", 1);
      item("service", "Service", "", 0);
      item("coded", "Coded", "C1", 1);
      item("multi", "Multi", "M1", 1);
      item("other", "Other", "O1", 1);
      item("retired", "Retired", "D1", 1);
      item("extras", "Extras", "", 1);
      tx.exec("INSERT INTO item_barcodes (item_id, code, added) VALUES ('extras', 'E1', 'x')");
      tx.exec("UPDATE items SET active = 0 WHERE id = 'retired'");
      tx.exec("INSERT INTO item_barcodes (item_id, code, added) VALUES ('multi', 'M2', 'x'), ('multi', 'M3', 'x')");
      // A batch of Multi that came in under M3.
      tx.exec(
          "INSERT INTO sales (id, series, bill_no, bill_date, sector, price_mode, gross, line_disc, bill_disc, "
          "taxable, tax, round_off, total, paid, due, created_at, vtype) VALUES ('in-1', 'PU', 1, '2026-12-01', "
          "'retail', 'inclusive', 0, 0, 0, 0, 0, 0, 0, 0, 0, 'x', 'purchase')");
      tx.exec(
          "INSERT INTO sale_lines (sale_id, ln, item_id, name, unit, qty, price, disc, bill_disc, tax_bp, taxable, "
          "tax, amount, stock_qty, batch, serials, barcode) VALUES ('in-1', 1, 'multi', 'Multi', 'PCS', 2, 0, 0, 0, "
          "0, 0, 0, 0, 2, 'B1', 'S1, S2', 'M3')");
    });
  }
};

CodeRules rulesFor(bool buying, int stockEffect, const char* mode = "seq") {
  return {"voucher-1", buying, stockEffect, {mode, "Z", 5}, buying};
}
// A return to the supplier: a purchase type that sends goods out.
CodeRules purchaseReturn() { return {"voucher-1", false, -1, {"seq", "Z", 5}, true}; }

TEST(LineCode, ByTheVoucherAndTheItemsCodes) {
  struct Case {
    const char* name;
    CodeRules rules;
    CodeLine line;
    const char* want;       // the code, or the refusal
    const char* mainAfter;  // the item's main barcode afterwards ("" to skip)
    const char* extraAfter = "";  // the item's extra codes afterwards, joined by blanks ("" to skip)
  } cases[] = {
      {"purchase: a new code asked", rulesFor(true, 1), {"plain", "Plain", true, "", true}, "Z00001", "", "Z00001"},
      {"purchase: a new code typed by hand", rulesFor(true, 1, "manual"), {"plain", "Plain", true, "", true},
       "Barcodes are typed by hand in Company settings. Type or scan the new barcode of “Plain”.", ""},
      {"purchase: a typed code the item lacks", rulesFor(true, 1), {"coded", "Coded", true, "C9"}, "C9", "C1"},
      {"purchase: another item's code", rulesFor(true, 1), {"coded", "Coded", true, "O1"},
       "Barcode O1 already belongs to “Other”", ""},
      {"purchase: no code takes the main one", rulesFor(true, 1), {"multi", "Multi", true}, "M1", ""},
      {"purchase: an item keeping stock gets one", rulesFor(true, 1), {"plain", "Plain", true}, "Z00001", "",
       "Z00001"},
      {"purchase: a code of an item no longer in use", rulesFor(true, 1), {"coded", "Coded", true, "D1"}, "D1", "C1",
       "D1"},
      {"purchase: extra codes but no main one: a fresh code each line", rulesFor(true, 1), {"extras", "Extras", true},
       "Z00001", "", "E1 Z00001"},
      {"purchase: the main code itself", rulesFor(true, 1), {"coded", "Coded", true, "C1"}, "C1", "C1", "-"},
      {"purchase return: several codes give the first", purchaseReturn(), {"multi", "Multi", true}, "M1", ""},
      {"sale: a serial that only begins a stored one", rulesFor(false, -1), {"multi", "Multi", true, "", false, "", "S"},
       "“Multi” has 3 barcodes. Choose the one on the goods.", ""},
      {"sale: a batch typed in lower case", rulesFor(false, -1), {"multi", "Multi", true, "", false, " b1 "}, "M3", ""},
      {"sale return: the only code", rulesFor(false, 1), {"coded", "Coded", true}, "C1", "C1", "-"},
      {"purchase: a service gets none", rulesFor(true, 1), {"service", "Service", false}, "", ""},
      {"sale: no new codes", rulesFor(false, -1), {"coded", "Coded", true, "", true},
       "A new barcode can be given to “Coded” only on a purchase", ""},
      {"sale: an extra code", rulesFor(false, -1), {"multi", "Multi", true, "M2"}, "M2", ""},
      {"sale: another item's code", rulesFor(false, -1), {"multi", "Multi", true, "O1"},
       "Barcode O1 already belongs to “Other”", ""},
      {"sale: an unknown code", rulesFor(false, -1), {"multi", "Multi", true, "ZZ"},
       "Barcode ZZ is not one of the barcodes of “Multi”. Choose another.", ""},
      {"sale: several codes and no lot", rulesFor(false, -1), {"multi", "Multi", true},
       "“Multi” has 3 barcodes. Choose the one on the goods.", ""},
      {"sale: the batch's code", rulesFor(false, -1), {"multi", "Multi", true, "", false, "B1"}, "M3", ""},
      {"sale: a serial's code", rulesFor(false, -1), {"multi", "Multi", true, "", false, "", "S2"}, "M3", ""},
      {"sale: the only code", rulesFor(false, -1), {"coded", "Coded", true}, "C1", ""},
      {"sale: no code at all", rulesFor(false, -1), {"plain", "Plain", true}, "", ""},
      {"return: goods coming back get one", rulesFor(false, 1), {"plain", "Plain", true}, "Z00001", "Z00001"},
  };
  for (const auto& c : cases) {
    Shop shop;
    std::string got;
    try {
      got = testing::writeOn(shop.st, [&](sqlite::WriteTx& tx) { return LineCode(tx, c.rules, c.line); });
    } catch (const core::InvalidError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.want) << c.name;
    if (*c.mainAfter) {
      std::string main = testing::readOn(shop.st, [&](sqlite::Conn& q) {
        return q.oneText("SELECT barcode FROM items WHERE id = ?", c.line.ItemID).value_or("");
      });
      EXPECT_EQ(main, c.mainAfter) << c.name;
    }
    if (*c.extraAfter) {
      std::string extra = testing::readOn(shop.st, [&](sqlite::Conn& q) {
        return q.oneText("SELECT COALESCE(group_concat(code, ' '), '-') FROM item_barcodes WHERE item_id = ?",
                         c.line.ItemID).value_or("");
      });
      EXPECT_EQ(extra, c.extraAfter) << c.name;
    }
  }
}

TEST(LineCode, ACodeGivenToAnItemWithOneIsRecordedWithTheVoucher) {
  Shop shop;
  testing::writeOn(shop.st, [](sqlite::WriteTx& tx) {
    return LineCode(tx, rulesFor(true, 1), {"coded", "Coded", true, "C9"});
  });
  auto row = testing::readOn(shop.st, [](sqlite::Conn& q) {
    return q.oneText("SELECT item_id || ' ' || sale_id FROM item_barcodes WHERE code = 'C9'").value_or("");
  });
  EXPECT_EQ(row, "coded voucher-1");
}

TEST(JoinCodes, MainFirstThenTheExtraCodes) {
  EXPECT_EQ(JoinCodes("A", R"(["B","C"])"), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(JoinCodes("", R"(["B"])"), (std::vector<std::string>{"B"}));
  EXPECT_EQ(JoinCodes("A", "not json"), (std::vector<std::string>{"A"}));
  EXPECT_TRUE(JoinCodes("", "[]").empty());
}

}  // namespace
}  // namespace zlm::stock
