#pragma once
// The kitchen order ticket: one self-contained HTML page for the kitchen's
// receipt printer, for new items or for items taken back, in English, Hindi
// or Arabic. The browser draws it to an image that prints like a bill page.
//
// Thread safety: the ticket template and label table are made once and only
// read. Errors: RenderKOT throws the template engine's error.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zlm::print {

struct KotDocLine {
  int64_t Qty = 0;  // the magnitude of the stored quantity
  std::string Name;
  std::string Note;  // the line's kitchen note
};

struct KotDoc {
  std::string Shop;
  int64_t No = 0;
  bool Cancel = false;   // items taken back
  bool Running = false;  // more items for an order that already had a ticket
  std::string Station;   // the kitchen the ticket is for; empty for one kitchen
  std::string Where;     // table, or channel and order number
  std::string At;        // KotTime of the ticket's time
  std::string By;
  int64_t Guests = 0;  // 0 prints nothing
  std::string Reason;  // why items were taken back
  std::string Note;    // the order's note
  std::vector<KotDocLine> Lines;
};

// The ticket page for a printer of dots dots (384: 58 mm paper, 192 CSS
// pixels wide; anything else 288) in lang (English outside the three).
std::string RenderKOT(int dots, std::string_view lang, const KotDoc& k);

// An RFC 3339 time as the ticket prints it in local time ("05 Mar 14:07");
// any other text unchanged.
std::string KotTime(std::string_view t);

// The ticket label of key in the language, else its English text, else "".
std::string KotLabel(std::string_view lang, std::string_view key);

}  // namespace zlm::print
