/*
 * Compares the whole text lensText makes of an order, so the sequence of fields, grid rows, item
 * lines and remarks counts as well as the separators. An invoice with nothing in it must give an
 * empty string, without stray headings.
 */
#include "api/whatsapp/wa_lens.h"

#include <gtest/gtest.h>

namespace zlm::api {
namespace {

TEST(WALens, SummarisesFieldsPrescriptionLinesAndRemarks) {
  print::Invoice order;
  order.Fields = {{"Frame", "Titan 204"}, {"Customer", "Asha"}};
  print::Grid eyes;
  eyes.Title = "Prescription";
  eyes.Cols = {"SPH", "CYL", "", "AXIS"};
  eyes.Rows = {{"Right", {"-1.25", "—", "9", "90"}},  // a dash and a cell without a heading go
               {"Left", {"", "—", "", ""}}};          // nothing left: no line
  order.Grids = {eyes};
  print::Line pair;
  pair.Name = "Blue cut lens";
  pair.Qty = 2;
  pair.Note = "anti-glare";
  print::Line one;
  one.Name = "Case";
  one.Qty = 1;
  print::Line part;
  part.Name = "Cloth";
  // Quantities 2 and 0.5 are written after the name, but 1 is left out.
  part.Qty = 0.5;
  order.Lines = {pair, one, part};
  order.Remarks = "Urgent";
  EXPECT_EQ(lensText(order, "hi"),
            "Frame: Titan 204\nCustomer: Asha\n👓 Prescription\nRight: SPH -1.25 · AXIS 90\n"
            "• Blue cut lens ×2 (anti-glare)\n• Case\n• Cloth ×0.5\n📝 नोट: Urgent");
  print::Invoice empty;
  EXPECT_EQ(lensText(empty, "en"), "");
}

}  // namespace
}  // namespace zlm::api
