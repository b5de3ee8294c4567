#include "api/whatsapp/wa_lens.h"

#include <vector>

#include "api/export.h"
#include "whatsapp/templates.h"

namespace zlm::api {

std::string lensText(const print::Invoice& order, std::string_view lang) {
  std::vector<std::string> lines;
  for (const print::Field& f : order.Fields) lines.push_back(f.Label + ": " + f.Value);
  for (const print::Grid& g : order.Grids) {
    lines.push_back("👓 " + g.Title);
    for (const print::GridRow& row : g.Rows) {
      std::string parts;
      for (std::size_t i = 0; i < row.Cells.size(); ++i) {
        const std::string& cell = row.Cells[i];
        if (cell.empty() || cell == "—" || i >= g.Cols.size() || g.Cols[i].empty()) continue;
        if (!parts.empty()) parts += " · ";
        parts += g.Cols[i] + " " + cell;
      }
      if (!parts.empty()) lines.push_back(row.Label + ": " + parts);
    }
  }
  for (const print::Line& l : order.Lines) {
    std::string line = "• " + l.Name;
    if (l.Qty != 1) line += " ×" + qty(l.Qty);
    if (!l.Note.empty()) line += " (" + l.Note + ")";
    lines.push_back(std::move(line));
  }
  if (!order.Remarks.empty()) lines.push_back("📝 " + whatsapp::WANoteWord(lang) + ": " + order.Remarks);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

}  // namespace zlm::api
