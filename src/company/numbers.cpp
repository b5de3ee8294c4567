#include "company/numbers.h"

#include "core/errors.h"
#include "core/fmt.h"
#include "core/random.h"

namespace zlm::company {

using sqlite::Conn;
using sqlite::Stmt;

namespace {

// Tries per new code before the prefix counts as crowded.
constexpr int kCodeTries = 1000;

std::string join(std::string_view head, std::string_view tail) {
  std::string s(head);
  s += tail;
  return s;
}

// n in decimal, with leading zeros up to width characters.
std::string padded(int64_t n, int width) {
  std::string s = std::to_string(n);
  if (width > 0 && static_cast<int>(s.size()) < width) s.insert(0, width - s.size(), '0');
  return s;
}

}  // namespace

std::string SaleCounter(std::string_view series) { return join("sale:", series); }

int64_t NextCounter(sqlite::WriteTx& tx, std::string_view name) {
  // Outside a transaction the number would be committed on its own and the
  // document that fails afterwards could not give it back.
  if (!tx.conn().inTransaction()) throw core::InternalError("a number is taken only inside a write transaction");
  Stmt st = tx.query(
      "INSERT INTO counters(name, value) VALUES(?1, 1) "
      "ON CONFLICT(name) DO UPDATE SET value = value + 1 RETURNING value",
      name);
  if (!st.next()) throw core::Error("counter " + std::string(name) + ": no value returned");
  int64_t v = st.int64(0);
  while (st.next()) {
  }
  return v;
}

int64_t NextBillNo(Conn& reader, std::string_view series) {
  auto v = reader.oneInt("SELECT value FROM counters WHERE name = ?1", SaleCounter(series));
  return v ? *v + 1 : 1;
}

std::string NextBarcode(Conn& reader, std::string_view mode, std::string_view prefix, int digits) {
  // Only a preview: whatever goes wrong shows as no code.
  try {
    if (mode == "manual") return "";
    if (mode == "random") return RandomBarcode(mode, prefix, digits);
    auto v = reader.oneInt("SELECT value FROM counters WHERE name = 'barcode'");
    return FormatBarcode(mode, prefix, digits, v.value_or(0) + 1);
  } catch (const std::exception&) {
    return "";
  }
}

std::string NewBarcode(sqlite::WriteTx& tx, std::string_view mode, std::string_view prefix, int digits) {
  if (mode == "manual") return "";
  for (int i = 0; i < kCodeTries; ++i) {
    std::string code = NextCode(tx, mode, prefix, digits);
    Stmt st = tx.query(
        "SELECT 1 FROM items WHERE barcode = ?1 UNION ALL SELECT 1 FROM item_barcodes WHERE code = ?1 "
        "LIMIT 1",
        code);
    if (!st.next()) return code;
  }
  throw core::InvalidError("Could not find a free barcode number. Choose another prefix in Company settings.");
}

std::string NextCode(sqlite::WriteTx& tx, std::string_view mode, std::string_view prefix, int digits) {
  if (mode == "random") return RandomBarcode(mode, prefix, digits);
  int64_t n = NextCounter(tx, kBarcodeCounter);
  return FormatBarcode(mode, prefix, digits, n);
}

std::string FormatBarcode(std::string_view mode, std::string_view prefix, int digits, int64_t n) {
  if (mode == "seq" || mode == "serial") return join(prefix, padded(n, digits));
  if (mode == "ean13") {
    std::string code = join(prefix, padded(n, 12 - static_cast<int>(prefix.size())));
    if (code.size() != 12) {
      throw core::InvalidError(core::Format(
          "All barcode numbers for prefix %s are used. Choose another prefix in Company settings.", prefix));
    }
    code += EAN13CheckDigit(code);
    return code;
  }
  return "";
}

std::string RandomBarcode(std::string_view /*mode*/, std::string_view prefix, int digits) {
  std::string code(prefix);
  if (digits <= 0) return code;
  std::string bytes = core::RandomBytes(static_cast<size_t>(digits));
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    code += i == 0 ? static_cast<char>('1' + b % 9) : static_cast<char>('0' + b % 10);
  }
  return code;
}

char EAN13CheckDigit(std::string_view twelve) {
  int sum = 0;
  for (size_t i = 0; i < twelve.size(); ++i) {
    int d = twelve[i] - '0';
    sum += i % 2 == 0 ? d : 3 * d;
  }
  return static_cast<char>('0' + (10 - sum % 10) % 10);
}

}  // namespace zlm::company
