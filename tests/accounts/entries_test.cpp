// Money vouchers: what a typed voucher must hold, the posting lines and tax
// it stores, its numbering, and how updates and deletes leave the books.
#include "accounts/entries.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>

#include "accounts/postings.h"
#include "core/errors.h"
#include "entry_shop.h"
#include "support/invalid.h"

namespace zlm::accounts {
namespace {

using entrytest::kIndianGST;
using entrytest::kToday;
using entrytest::readOn;
using entrytest::Shop;
using Stored = Shop::Stored;
using testing::invalidMessage;

// NormalizeEntry needs no store, so the voucher is built by hand. The id has 16 characters, the
// shortest length the tests below accept, and the date and price mode stay unset so that the
// defaults can be seen.
EntryInput oneLine(const std::string& kind, const std::string& money, const std::string& account, int64_t amount) {
  EntryInput in;
  in.ID = "0123456789abcdef";
  in.Kind = kind;
  in.Money = money;
  in.Lines.push_back({account, amount});
  return in;
}

// Each case starts from a receipt that passes and changes what one check looks at, so the sentence
// expected belongs to that check alone. Cases on both sides of a limit, such as 40 and 41 letters
// of reference, fix where it lies. The text "(no error)" is expected where the change must be
// accepted.
TEST(NormalizeEntry, RefusesWithTheFirstFailingChecksSentence) {
  struct Case {
    const char* name;
    std::function<void(EntryInput&)> change;
    std::string want;
  } cases[] = {
      {"id of 15", [](EntryInput& e) { e.ID = std::string(15, 'a'); }, "Entry id is missing. Please reload the page."},
      {"id of 65", [](EntryInput& e) { e.ID = std::string(65, 'a'); }, "Entry id is missing. Please reload the page."},
      {"id of 16 in spaces", [](EntryInput& e) { e.ID = "  " + std::string(16, 'a') + " "; }, "(no error)"},
      {"kind", [](EntryInput& e) { e.Kind = "sale"; }, "Choose Payment, Receipt, Contra or Journal"},
      {"date", [](EntryInput& e) { e.Date = "2026-02-30"; }, "Date is not valid"},
      {"ref", [](EntryInput& e) { e.Ref = std::string(41, 'r'); }, "Bill / reference number is too long"},
      {"ref of 40 letters", [](EntryInput& e) { e.Ref = std::string(40, 'r'); }, "(no error)"},
      {"narration", [](EntryInput& e) { e.Narration = std::string(301, 'n'); },
       "Narration is too long (max 300 letters)"},
      {"price mode", [](EntryInput& e) { e.PriceMode = "gross"; }, "Choose whether the amount includes tax or not"},
      {"place", [](EntryInput& e) { e.Place = "abroad"; },
       "Choose within the state (CGST + SGST) or another state (IGST)"},
      {"negative TDS", [](EntryInput& e) { e.TDS = -1; }, "TDS cannot be negative"},
      {"TDS on a contra",
       [](EntryInput& e) {
         // The kind changes along with the TDS because the starting voucher is a receipt, on which
         // TDS is allowed.
         e.Kind = "contra";
         e.TDS = 1;
       },
       "TDS is kept back only on a payment or a receipt"},
      {"journal of one line", [](EntryInput& e) { e.Kind = "journal"; },
       "A journal needs at least one debit and one credit line"},
      {"receipt without money", [](EntryInput& e) { e.Money = " "; }, "Choose where the money came in (Cash, Bank...)"},
      {"payment without money",
       [](EntryInput& e) {
         // The sentence depends on the kind: a payment asks where the money was paid from, a
         // receipt where it came in. The receipt's case uses a space, which counts as no ledger
         // just like the empty text here.
         e.Kind = "payment";
         e.Money = "";
       },
       "Choose where the money was paid from (Cash, Bank...)"},
      {"no account", [](EntryInput& e) { e.Lines[0].Account = ""; }, "Choose the account for every amount"},
      {"no amount", [](EntryInput& e) { e.Lines[0].Amount = 0; }, "Type the amount for every account"},
      {"negative", [](EntryInput& e) { e.Lines[0].Amount = -5; }, "Amount cannot be negative"},
      {"largest", [](EntryInput& e) { e.Lines[0].Amount = 5'000'000'000'000; }, "(no error)"},
      {"too large", [](EntryInput& e) { e.Lines[0].Amount = 5'000'000'000'001; }, "Amount is too large"},
      {"rate", [](EntryInput& e) { e.Lines[0].TaxBP = 10001; }, "Tax rate must be between 0 and 100%"},
      {"note", [](EntryInput& e) { e.Lines[0].Note = std::string(121, 'x'); }, "Line note is too long"},
      {"advance rate", [](EntryInput& e) { e.AdvBP = -1; }, "Tax rate must be between 0 and 100%"},
      {"only blank lines",
       [](EntryInput& e) {
         // Lines with neither account nor amount are dropped, not refused one by one, so the
         // complaint is that nothing is left.
         e.Lines = {{"", 0}, {" ", 0}};
       },
       "Type at least one amount"},
      {"51 lines",
       [](EntryInput& e) {
         e.Lines.assign(51, {"sales", 100});
       },
       "An entry can have at most 50 lines"},
      {"50 lines and blanks",
       [](EntryInput& e) {
         // The limit counts lines after the blank ones are dropped: 50 filled lines and one blank
         // make 51 typed but 50 kept.
         e.Lines.assign(50, {"sales", 100});
         e.Lines.push_back({"", 0});
       },
       "(no error)"},
  };
  for (const auto& c : cases) {
    // NormalizeEntry changes the voucher it is given, so each case needs a new one.
    EntryInput in = oneLine("receipt", "cash", "sales", 1000);
    c.change(in);
    EXPECT_EQ(invalidMessage([&] { NormalizeEntry(in, kIndianGST, kToday); }), c.want) << c.name;
  }
}

// Outer spaces go from the id and the ledgers, runs of spaces inside the reference shrink to one,
// and the blank line disappears. The missing date becomes the day passed in and the missing price
// mode becomes inclusive. The rest of the test shows that flags which do not apply are cleared
// silently instead of being refused.
TEST(NormalizeEntry, TidiesWhatIsStoredAndClearsFlagsThatCannotApply) {
  EntryInput in = oneLine("receipt", " cash ", " sales ", 1000);
  in.ID = "  " + std::string(16, 'a') + "  ";
  in.Ref = "  INV   12 ";
  in.Lines[0].RCM = true;
  in.Lines[0].TaxBP = 1800;
  in.Lines.push_back({"", 0});
  in.AdvBP = 500;
  NormalizeEntry(in, kIndianGST, kToday);
  EXPECT_EQ(in.ID, std::string(16, 'a'));
  EXPECT_EQ(in.Date, kToday);
  EXPECT_EQ(in.Ref, "INV 12");
  EXPECT_EQ(in.Money, "cash");
  EXPECT_EQ(in.PriceMode, "inclusive");
  ASSERT_EQ(in.Lines.size(), 1u);
  EXPECT_EQ(in.Lines[0].Account, "sales");
  EXPECT_FALSE(in.Lines[0].RCM);  // never on a receipt
  EXPECT_EQ(in.AdvBP, 500);

  // The last two fields are what must remain of a line sent with reverse charge on. The flag
  // survives only on a payment with a rate in a GST shop. A journal keeps the rate but loses the
  // flag, while a contra, or a shop whose tax kind is none, loses the rate as well.
  struct Case {
    const char* kind;
    int64_t amount, bp;
    EntryContext ctx;
    bool rcm;
    int64_t keptBP;
  } cases[] = {
      {"payment", 1000, 1800, kIndianGST, true, 1800},     {"payment", 1000, 0, kIndianGST, false, 0},
      {"journal", -1000, 1800, kIndianGST, false, 1800},   {"contra", 1000, 1800, kIndianGST, false, 0},
      {"payment", 1000, 1800, {"none", "", ""}, false, 0},
  };
  for (const auto& c : cases) {
    EntryInput e = oneLine(c.kind, "cash", "exp_rent", c.amount);
    // A journal of one line would be refused before any flag is looked at, so it gets a second
    // line with the opposite amount.
    if (std::string(c.kind) == "journal") e.Lines.push_back({"cash", -c.amount});
    e.Lines[0].TaxBP = c.bp;
    e.Lines[0].RCM = true;
    e.AdvBP = 1800;
    NormalizeEntry(e, c.ctx, kToday);
    EXPECT_EQ(e.Lines[0].RCM, c.rcm) << c.kind << " " << c.bp;
    EXPECT_EQ(e.Lines[0].TaxBP, c.keptBP) << c.kind;
    EXPECT_EQ(e.AdvBP, 0) << "an advance rate is kept on receipts only";
  }
}

// In the stored rows a positive amount is a debit and a negative one a credit. Row 0 is the money
// side, typed lines count from 1, and row 99 holds the TDS. The tax inside 118000 at 18% is 18000,
// and 1000 of TDS leaves 117000 in cash, so 117000 - 100000 - 18000 + 1000 comes to 0.
TEST(SaveEntry, ReceiptAndPaymentWithTaxAndTDSPostBalancedLines) {
  Shop shop;
  EntryInput r = shop.typed("receipt", "cash", {{"sales", 118000}});
  r.Lines[0].TaxBP = 1800;
  r.TDS = 1000;
  Entry e = shop.save(r);
  EXPECT_EQ(
      shop.lines(e.ID),
      (std::vector<Stored>{{0, "cash", 117000, 0}, {1, "sales", -100000, -18000}, {99, "tds_receivable", 1000, 0}}));
  // The total is the amount before TDS is taken off, not the 117000 that reached the cash ledger.
  EXPECT_EQ(e.Total, 118000);
  EXPECT_EQ(e.TDS, 1000);
  EXPECT_EQ(e.Tax, 18000);

  EntryInput p = shop.typed("payment", "cash", {{"exp_rent", 118000}});
  p.Lines[0].TaxBP = 1800;
  p.TDS = 1000;
  e = shop.save(p);
  EXPECT_EQ(
      shop.lines(e.ID),
      (std::vector<Stored>{{0, "cash", -117000, 0}, {1, "exp_rent", 100000, 18000}, {99, "tds_payable", -1000, 0}}));
  // The account remembers the rate of its latest payment line.
  EXPECT_EQ(shop.count("SELECT tax_bp FROM accounts WHERE id = 'exp_rent'"), 1800);

  // Reverse charge: the tax comes on top and does not change the money paid.
  EntryInput rc = shop.typed("payment", "cash", {{"exp_rent", 100000}});
  rc.Lines[0].TaxBP = 1800;
  rc.Lines[0].RCM = true;
  e = shop.save(rc);
  // The price mode is inclusive by default, yet 100000 stays whole as the value of the line. These
  // rows add up to the tax of 18000 instead of 0, so a check that a voucher balances has to leave
  // reverse-charge tax out.
  EXPECT_EQ(shop.lines(e.ID), (std::vector<Stored>{{0, "cash", -100000, 0}, {1, "exp_rent", 100000, 18000}}));
  EXPECT_EQ(e.Total, 100000);
}

TEST(SaveEntry, TaxRoundsHalfUpOnExclusiveLines) {
  Shop shop;
  // The rate of 5 is 0.05%. On 1000 the tax is exactly 0.5 and goes up to 1; on 999 it is 0.4995
  // and goes down to 0.
  for (auto [amount, tax] : {std::pair<int64_t, int64_t>{1000, 1}, {999, 0}}) {
    EntryInput in = shop.typed("payment", "cash", {{"exp_rent", amount}});
    in.PriceMode = "exclusive";
    in.Lines[0].TaxBP = 5;
    Entry e = shop.save(in);
    EXPECT_EQ(e.Lines.at(0).Tax, tax) << amount;
  }
}

// Random vouchers: each balances (debits equal credits once reverse-charge
// tax is left out), each head's stored amount and tax come back to what was
// typed (inclusive) or carry the typed rate's tax (exclusive), and the total
// is the money moved plus TDS.
TEST(SaveEntry, RandomVouchersBalanceAndKeepWhatWasTyped) {
  Shop shop;
  std::mt19937_64 rng(36);
  const char* heads[] = {"sales", "exp_rent", "exp_power", "inc_other", "fa_computers"};
  for (int n = 0; n < 120; ++n) {
    const bool receipt = rng() % 2 == 0;
    EntryInput in = shop.typed(receipt ? "receipt" : "payment", rng() % 3 == 0 ? "upi" : "cash", {});
    in.PriceMode = rng() % 2 ? "inclusive" : "exclusive";
    const int lines = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < lines; ++i) {
      EntryLineInput l;
      // With at most four lines and five heads, no head comes twice in one voucher.
      l.Account = heads[(n + i) % 5];
      l.Amount = 1 + static_cast<int64_t>(rng() % 10'000'000);
      l.TaxBP = std::vector<int64_t>{0, 5, 500, 1200, 1800, 2800}[rng() % 6];
      l.RCM = !receipt && rng() % 4 == 0;
      in.Lines.push_back(l);
    }
    // The typed lines are kept apart as the reference for the checks below, which compare them
    // with what the save returned.
    const std::vector<EntryLineInput> typedLines = in.Lines;
    Entry e = shop.save(in);
    int64_t balance = 0, heads_ = 0;
    for (const Stored& s : shop.lines(e.ID)) balance += s.amount + s.tax;
    for (const EntryLine& l : e.Lines) {
      // Ln counts the typed lines from 1, so Ln - 1 finds the line that a stored head came from.
      const EntryLineInput& t = typedLines.at(static_cast<std::size_t>(l.Ln - 1));
      const int64_t sign = receipt ? -1 : 1;
      // Heads are credits on a receipt and debits on a payment. Multiplying by the sign makes both
      // positive, so they compare directly with the typed amounts.
      const int64_t v = sign * l.Amount, w = sign * l.Tax;
      // The typed flag may be set on a line with rate 0, where normalizing clears it. The check
      // still holds, because the tax is then 0 and the value is the typed amount either way.
      if (t.RCM || in.PriceMode == "exclusive") {
        EXPECT_EQ(v, t.Amount);
        // Nearest hundredth, halves up, from the rate as a fraction.
        const __int128 twice = static_cast<__int128>(t.Amount) * t.TaxBP * 2;
        EXPECT_EQ(w, static_cast<int64_t>((twice + 10000) / 20000));
      } else {
        EXPECT_EQ(v + w, t.Amount);
        // The tax inside the amount, to the nearest hundredth.
        const int64_t r = t.TaxBP;
        // The exact tax is amount * r / (10000 + r). Multiplied out, the test allows an error of
        // at most half a hundredth without dividing: for 118000 at 1800 and a tax of 18000 the
        // difference is 0.
        EXPECT_LE(std::llabs(w * (10000 + r) - t.Amount * r) * 2, 10000 + r);
      }
      // Reverse-charge tax was added to the balance with the stored rows but has no money against
      // it, so it is taken out again before the balance is compared with 0.
      if (t.RCM) balance -= sign * w;
      // These vouchers have no TDS, so the heads with their tax, less any reverse-charge tax, must
      // equal the total exactly.
      heads_ += v + (t.RCM ? 0 : w);
    }
    EXPECT_EQ(balance, 0) << n;
    EXPECT_EQ(e.Total, heads_) << n;
  }
}

TEST(SaveEntry, JournalsMustBalance) {
  Shop shop;
  EntryInput j = shop.typed("journal", "", {{"exp_rent", 100000}, {"cash", -99900}});
  EXPECT_EQ(invalidMessage([&] { shop.save(j); }), "Debit (1000.00) and credit (999.00) must be equal");
  // The blank line is enough to pass the check for two lines, so the refusal comes from the
  // balance and names a credit of 0.00.
  j = shop.typed("journal", "", {{"exp_rent", 100000}, {"", 0}});
  EXPECT_EQ(invalidMessage([&] { shop.save(j); }), "Debit (1000.00) and credit (0.00) must be equal");
  // Tax on an exclusive line counts towards its side: 100000 and 18000 of tax make the debit of
  // 118000 that the cash line has to match. A journal has no money side, so its rows start at 1
  // instead of 0.
  j = shop.typed("journal", "", {{"exp_rent", 100000}, {"cash", -118000}});
  j.PriceMode = "exclusive";
  j.Lines[0].TaxBP = 1800;
  Entry e = shop.save(j);
  EXPECT_EQ(shop.lines(e.ID), (std::vector<Stored>{{1, "exp_rent", 100000, 18000}, {2, "cash", -118000, 0}}));
  ASSERT_EQ(e.Lines.size(), 2u);
  EXPECT_EQ(e.Lines[0].Ln, 1);
  EXPECT_EQ(e.Total, 118000);
}

TEST(SaveEntry, TDSMustStayBelowTheAmount) {
  Shop shop;
  EntryInput in = shop.typed("payment", "cash", {{"exp_rent", 50000}});
  // TDS equal to the amount would leave no money to move. One hundredth less is accepted, and the
  // same id can be sent again because the refused save stored nothing.
  in.TDS = 50000;
  EXPECT_EQ(invalidMessage([&] { shop.save(in); }), "TDS (500.00) must be less than the amount (500.00)");
  in.TDS = 49999;
  EXPECT_EQ(shop.save(in).TDS, 49999);
}

// These checks need the stored ledgers, so they run on save and not in NormalizeEntry, and their
// sentences show a ledger's name, such as Rent for exp_rent. A contra needs cash or bank on both
// sides, a payment may not have the same ledger twice, and a tax rate is refused on a party or a
// cash ledger.
TEST(SaveEntry, RefusesLedgersOnTheWrongSide) {
  Shop shop;
  const std::string p = shop.party("Ravi Traders");
  struct Case {
    const char* kind;
    std::string money, head;
    int64_t bp;
    std::string want;
  } cases[] = {
      {"payment", "exp_rent", "exp_power", 0, "“Rent” is not a cash or bank account"},
      {"contra", "p:" + p, "cash", 0, "“Ravi Traders” is not a cash or bank account"},
      {"contra", "cash", "p:" + p, 0,
       "Contra moves money between cash and bank; “Ravi Traders” is not a cash or bank account"},
      {"contra", "cash", "exp_rent", 0,
       "Contra moves money between cash and bank; “Rent” is not a cash or bank account"},
      {"payment", "cash", "cash", 0, "“Cash” cannot be on both sides of the entry"},
      {"payment", "cash", "p:" + p, 1800, "Tax goes on the expense, income or asset head, not on “Ravi Traders”"},
      {"payment", "upi", "cash", 1800, "Tax goes on the expense, income or asset head, not on “Cash”"},
      {"payment", "cash", "p:gone", 0, "A party on this entry no longer exists"},
      {"payment", "cash", "nosuch", 0, "An account on this entry no longer exists. Choose it again."},
  };
  for (const auto& c : cases) {
    EntryInput in = shop.typed(c.kind, c.money, {{c.head, 1000}});
    in.Lines[0].TaxBP = c.bp;
    EXPECT_EQ(invalidMessage([&] { shop.save(in); }), c.want) << c.kind << " " << c.money << " " << c.head;
  }
  EXPECT_EQ(shop.count("SELECT count(*) FROM entries"), 0);
  // A payment through a party: the party is the voucher's.
  Entry e = shop.save(shop.typed("payment", "p:" + p, {{"exp_rent", 1000}}));
  // No line names the party here. Its id and name come from the money side, which must therefore
  // be looked at too when the voucher's party is worked out.
  EXPECT_EQ(e.PartyID, p);
  EXPECT_EQ(e.PartyName, "Ravi Traders");
  EXPECT_EQ(e.MoneyName, "Ravi Traders");
}

// The split is 0 for no tax, 1 for CGST + SGST and 2 for IGST. A place typed on the voucher wins
// over the party's own: the local party becomes 2 with "inter" and the one from another state
// becomes 1 with "local". A party abroad gives 2 on both kinds, and without a rate there is
// nothing to split.
TEST(SaveEntry, SplitsGSTByThePartysPlace) {
  Shop shop;
  const std::string other = shop.party("Other State", R"({"state":"Karnataka"})");
  const std::string abroad = shop.party("Abroad", R"({"country":"us"})");
  const std::string local = shop.party("Local", R"({"state":"Maharashtra"})");
  struct Case {
    const char* kind;
    std::string party, place;
    int64_t bp;
    int64_t want;
  } cases[] = {
      {"receipt", other, "", 1800, 1},  // a receipt trusts only a GSTIN's state
      {"payment", other, "", 1800, 2}, {"payment", abroad, "", 1800, 2},     {"receipt", abroad, "", 1800, 2},
      {"payment", local, "", 1800, 1}, {"payment", local, "inter", 1800, 2}, {"payment", other, "local", 1800, 1},
      {"payment", other, "", 0, 0},
  };
  for (const auto& c : cases) {
    // The small second line is there only to tie the voucher to the party. The tax sits on the
    // first line.
    EntryInput in = shop.typed(c.kind, "cash", {{"exp_rent", 10000}, {"p:" + c.party, 100}});
    if (std::string(c.kind) == "receipt") in.Lines[0].Account = "sales";
    in.Lines[0].TaxBP = c.bp;
    in.Place = c.place;
    EXPECT_EQ(shop.save(in).GSTSplit, c.want) << c.kind << " " << c.place << " " << c.bp;
  }
  EntryInput in = shop.typed("payment", "cash", {{"exp_rent", 10000}});
  in.Lines[0].TaxBP = 1800;
  // The same taxed payment in a shop under VAT has no split, whatever its rate.
  EXPECT_EQ(shop.save(in, {"vat", "AE", ""}).GSTSplit, 0);
}

// An advance is reported at its party's state, so its tax is split by that
// place: IGST from an unregistered customer of another state, whose bill is
// IGST too, and CGST + SGST from a customer of the shop's state.
TEST(SaveEntry, AnAdvanceFromAnotherStateIsIGST) {
  Shop shop;
  const std::string other = shop.party("Karnataka Buyer", R"({"state":"Karnataka"})");
  const std::string local = shop.party("Local Buyer", R"({"state":"Maharashtra"})");
  const std::pair<std::string, int64_t> cases[] = {{other, 2}, {local, 1}};
  for (const auto& [party, want] : cases) {
    EntryInput in = shop.typed("receipt", "cash", {{"p:" + party, 118000}});
    // The advance rate is what changes the result. In the test above, a receipt from a party of
    // that same state with tax on its sales line was split as 1, while here the advance gives 2.
    in.AdvBP = 1800;
    EXPECT_EQ(shop.save(in).GSTSplit, want) << party;
  }
  // The place typed still decides.
  EntryInput in = shop.typed("receipt", "cash", {{"p:" + other, 118000}});
  in.AdvBP = 1800;
  in.Place = "local";
  EXPECT_EQ(shop.save(in).GSTSplit, 1);
  // The books carry the advance's tax as IGST.
  auto moves = readOn(shop.st, [](sqlite::Conn& q) { return Movements(q, "", "9999-12-31", true); });
  // Only the first receipt is IGST: 118000 with 18% inside holds 18000 of tax. The other two, one
  // from the local party and one typed as local, put 9000 each on the central and the state
  // ledger. Output tax is a credit, hence the minus signs.
  EXPECT_EQ(moves["igst_out"], -18000);
  EXPECT_EQ(moves["cgst_out"], -9000 - 9000);
  EXPECT_EQ(moves["sgst_out"], -9000 - 9000);
}

TEST(SaveEntry, AnAdvanceReceiptCarriesItsTaxUntilBillsTakeIt) {
  Shop shop;
  const std::string p = shop.party("Meera");
  EntryInput in = shop.typed("receipt", "cash", {{"p:" + p, 11800}});
  in.AdvBP = 1800;
  Entry e = shop.save(in);
  // Row 98 carries the advance's tax as 1800 in its amount and -1800 in its tax, so it adds
  // nothing to the balance. The 11800 received splits into 10000 of value and 1800 of tax, while
  // the party is still credited with the full 11800.
  EXPECT_EQ(shop.lines(e.ID),
            (std::vector<Stored>{{0, "cash", 11800, 0}, {1, "p:" + p, -11800, 0}, {98, "gst_advance", 1800, -1800}}));
  EXPECT_EQ(e.AdvValue, 10000);
  EXPECT_EQ(e.AdvTax, 1800);
  EXPECT_EQ(e.Lines.size(), 1u);  // heads only
  // The books: the tax on the advance sits on its ledger against output tax,
  // split into its central and state halves for a party of the shop's state.
  EXPECT_EQ(e.GSTSplit, 1);
  auto moves = readOn(shop.st, [](sqlite::Conn& q) { return Movements(q, "", "9999-12-31", true); });
  EXPECT_EQ(moves["gst_advance"], 1800);
  EXPECT_EQ(moves["cgst_out"], -900);
  EXPECT_EQ(moves["sgst_out"], -900);
  EXPECT_EQ(moves["p:" + p], -11800);
  EXPECT_EQ(moves["cash"], 11800);

  const std::string bill = shop.bill(p, 11800);
  in = shop.typed("receipt", "cash", {{"p:" + p, 11800}});
  in.AdvBP = 1800;
  // The bill takes the whole receipt, so no part of it remains an advance. The rate is sent as
  // before, yet row 98 is not stored and only the cash and party rows are left.
  in.Bills = std::vector<EntryBill>{{bill, 11800}};
  e = shop.save(in);
  EXPECT_EQ(shop.lines(e.ID).size(), 2u);
  EXPECT_EQ(e.AdvValue, 0);
  EXPECT_EQ(e.AdvTax, 0);

  // An advance rate needs a party to owe the advance to, and a receipt on sales alone has none.
  EntryInput none = shop.typed("receipt", "cash", {{"sales", 1000}});
  none.AdvBP = 1800;
  EXPECT_EQ(invalidMessage([&] { shop.save(none); }), "Choose the party the advance came from");
}

// With no money ledger typed, the mode is followed through pay_to until a ledger has none: upi
// leads to bank1 and bank1 to bank2, so the money lands in bank2 and not at the first stop. The
// cheque mode leads to no ledger in this shop, and the voucher is refused.
TEST(SaveEntry, AModeFindsTheBankItsMoneyReaches) {
  Shop shop;
  entrytest::writeOn(shop.st, [](sqlite::WriteTx& tx) {
    tx.exec(
        "INSERT INTO accounts (id, name, group_id, created_at, pay_to) VALUES "
        "('bank1', 'Bank One', 'bank_accounts', 'x', 'bank2'), ('bank2', 'Bank Two', 'bank_accounts', 'x', '')");
    tx.exec("UPDATE accounts SET pay_to = 'bank1' WHERE id = 'upi'");
  });
  EntryInput in = shop.typed("receipt", "", {{"sales", 1000}});
  in.Mode = "upi";
  EXPECT_EQ(shop.save(in).Money, "bank2");
  in = shop.typed("receipt", "", {{"sales", 1000}});
  in.Mode = "cheque";
  EXPECT_EQ(invalidMessage([&] { shop.save(in); }), "Choose how the money was paid");
}

TEST(SaveEntry, ResendingTheSameIdStoresOnceAndAnotherKindIsRefused) {
  Shop shop;
  EntryInput in = shop.typed("payment", "cash", {{"exp_rent", 1000}});
  Entry first = shop.save(in);
  EXPECT_EQ(first.Series, "PV");
  EXPECT_EQ(first.No, 1);
  // A resend after a lost answer must not make a second voucher. The stored one comes back with
  // its number and creation time, and the counter stays at 1, so no number is used up.
  Entry again = shop.save(in);
  EXPECT_EQ(again.No, 1);
  EXPECT_EQ(again.CreatedAt, first.CreatedAt);
  EXPECT_EQ(shop.count("SELECT count(*) FROM entries"), 1);
  EXPECT_EQ(shop.count("SELECT value FROM counters WHERE name = 'entry:PV'"), 1);
  // The same id with another kind cannot be a resend, so it is a conflict instead of a quiet
  // return of the stored payment.
  in.Kind = "receipt";
  EXPECT_THROW(shop.save(in), core::ConflictError);
  // A refused save takes no number.
  EntryInput bad = shop.typed("payment", "cash", {{"nosuch", 1000}});
  EXPECT_THROW(shop.save(bad), core::InvalidError);
  EXPECT_EQ(shop.save(shop.typed("payment", "cash", {{"exp_rent", 1000}})).No, 2);
}

// This closes the books up to 2026-03-31, with an empty start meaning no lower limit. Payments
// were numbered in PV in that year and are numbered in PV2627 after it. Receipts have no new
// series, so RV goes on across the close.
void closeAYear(Shop& shop) {
  entrytest::writeOn(shop.st, [](sqlite::WriteTx& tx) {
    tx.exec(
        "INSERT INTO settings (key, value) VALUES ('book_years', '[{\"from\":\"\",\"to\":\"2026-03-31\","
        "\"series\":{},\"entries\":{\"payment\":\"PV\",\"receipt\":\"RV\"},\"closedAt\":\"x\"}]'), "
        "('entry_series', '{\"payment\":\"PV2627\"}')");
  });
}

TEST(SaveEntry, DatesNumberInTheSeriesOfTheirYear) {
  Shop shop;
  closeAYear(shop);
  // The voucher's own date picks the series, not the day it is typed. Each series has its own
  // counter, so both payments get number 1.
  Entry old = shop.save(shop.typed("payment", "cash", {{"exp_rent", 1000}}, "2026-03-10"));
  Entry now = shop.save(shop.typed("payment", "cash", {{"exp_rent", 1000}}, "2026-04-10"));
  EXPECT_EQ(old.Series + "-" + std::to_string(old.No), "PV-1");
  EXPECT_EQ(now.Series + "-" + std::to_string(now.No), "PV2627-1");

  EntryInput moved = shop.typed("payment", "cash", {{"exp_rent", 1000}}, "2026-04-10");
  moved.ID = old.ID;
  // The move to April would need a number from PV2627, while the voucher keeps its PV number on an
  // update. It is refused for that reason, and a date inside the closed year is still accepted.
  EXPECT_EQ(invalidMessage([&] { shop.update(moved); }),
            "PV-1 is numbered in another financial year, so its date can be changed only within that year. To move "
            "it, cancel it and make it again on the right date.");
  moved.Date = "2026-02-01";  // within its year
  EXPECT_EQ(shop.update(moved).Date, "2026-02-01");
  // Receipts kept their series across the close, so they move freely.
  Entry r = shop.save(shop.typed("receipt", "cash", {{"sales", 1000}}, "2026-03-10"));
  EntryInput rm = shop.typed("receipt", "cash", {{"sales", 1000}}, "2026-05-01");
  rm.ID = r.ID;
  EXPECT_EQ(shop.update(rm).Date, "2026-05-01");
}

TEST(UpdateEntry, KeepsNumberAndMakerAndRefusesAnotherKind) {
  Shop shop;
  EntryInput in = shop.typed("payment", "cash", {{"exp_rent", 1000}});
  in.UserName = "Asha";
  in.Device = "till";
  Entry first = shop.save(in);
  // The update sends another user, ledger, head and amount under the stored id. The content is
  // replaced, including the stored rows, but the number, the maker and the creation time stay
  // those of the first save, and EditedAt is filled.
  EntryInput changed = shop.typed("payment", "upi", {{"exp_power", 2500}});
  changed.ID = first.ID;
  changed.UserName = "Ravi";
  changed.Device = "phone";
  Entry e = shop.update(changed);
  EXPECT_EQ(e.No, first.No);
  EXPECT_EQ(e.UserName, "Asha");
  EXPECT_EQ(e.CreatedAt, first.CreatedAt);
  EXPECT_FALSE(e.EditedAt.empty());
  EXPECT_EQ(e.Total, 2500);
  EXPECT_EQ(shop.lines(e.ID), (std::vector<Stored>{{0, "upi", -2500, 0}, {1, "exp_power", 2500, 0}}));
  changed.Kind = "receipt";
  EXPECT_EQ(invalidMessage([&] { shop.update(changed); }), "A saved entry cannot be changed to another type");
  // This id is long enough to pass the length check, so the error comes from the lookup. An update
  // never creates a voucher that is not there.
  changed.ID = "no-such-entry-0000";
  changed.Kind = "payment";
  EXPECT_THROW(shop.update(changed), core::NotFoundError);
  EXPECT_EQ(shop.get(first.ID).Total, 2500);
}

// The voucher's rows go with it, and deleting it again is an error, not a silent success. The
// counter is not turned back, so the next payment is number 2 and number 1 is not given out again.
TEST(DeleteEntry, RemovesTheVoucherAndKeepsItsNumberTaken) {
  Shop shop;
  Entry e = shop.save(shop.typed("payment", "cash", {{"exp_rent", 1000}}));
  entrytest::writeOn(shop.st, [&](sqlite::WriteTx& tx) { DeleteEntry(tx, e.ID); });
  EXPECT_EQ(shop.count("SELECT count(*) FROM entry_lines"), 0);
  EXPECT_THROW(shop.get(e.ID), core::NotFoundError);
  EXPECT_THROW(entrytest::writeOn(shop.st, [&](sqlite::WriteTx& tx) { DeleteEntry(tx, e.ID); }), core::NotFoundError);
  EXPECT_EQ(shop.save(shop.typed("payment", "cash", {{"exp_rent", 1000}})).No, 2);
}

TEST(ListEntries, FiltersSearchesAndLimits) {
  Shop shop;
  // Even turns make 35 payments and odd turns 35 receipts, dated over the 1st to the 28th. Turns 3
  // and 4 add the narration and the second head that the searches below look for.
  for (int i = 0; i < 70; ++i) {
    EntryInput in = shop.typed(i % 2 ? "receipt" : "payment", "cash", {{i % 2 ? "sales" : "exp_rent", 100 + i}},
                               core::Format("2026-11-%02d", static_cast<int64_t>(1 + i % 28)));
    if (i == 3) in.Narration = "paid 50% in advance";
    if (i == 4) in.Lines.push_back({"exp_power", 5});
    shop.save(in);
  }
  auto list = [&](EntryFilter f) { return readOn(shop.st, [&](sqlite::Conn& q) { return ListEntries(q, f); }); };
  // Without a filter at most 60 rows come back. A limit of 501 is not used and falls back to 60,
  // while a start date or All lifts the cap and shows all 70.
  EXPECT_EQ(list({}).size(), 60u);
  EXPECT_EQ(list({.Limit = 501}).size(), 60u);
  EXPECT_EQ(list({.Limit = 5}).size(), 5u);
  EXPECT_EQ(list({.From = "2026-11-01"}).size(), 70u);
  EXPECT_EQ(list({.All = true}).size(), 70u);
  EXPECT_EQ(list({.Kind = "receipt", .All = true}).size(), 35u);
  auto rows = list({.Q = "#12"});
  ASSERT_EQ(rows.size(), 2u);  // number 12 of PV and of RV
  EXPECT_EQ(rows[0].No, 12);
  rows = list({.Q = "RV-12"});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Kind, "receipt");
  // The percent sign is a wildcard in SQL LIKE, so a search text with one in it must still find
  // just the voucher that has it in its narration.
  rows = list({.Q = "50%"});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Narration, "paid 50% in advance");
  // The match is on the second head, the power ledger, but the row shows the first head, Rent, and
  // counts 2 heads. A search must therefore look at more than the head it displays.
  rows = list({.Q = "electric"});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Head, "Rent");
  EXPECT_EQ(rows[0].HeadID, "exp_rent");
  EXPECT_EQ(rows[0].Heads, 2);
  // Both ends of the range are included. The 28th falls on turns 27 and 55, which gives the two
  // rows.
  rows = list({.From = "2026-11-28", .To = "2026-11-28"});
  for (const auto& r : rows) EXPECT_EQ(r.Date, "2026-11-28");
  EXPECT_EQ(rows.size(), 2u);
}

}  // namespace
}  // namespace zlm::accounts
