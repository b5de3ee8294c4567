/*
 * Checks uploaded JPEG bytes and stores, clears and reads an item's pair of images. The state lies
 * in two tables: items.photo holds the token and item_photos the image bytes, and both are changed
 * through the caller's write transaction so that they stay in step. SetItemPhoto stores what it is
 * given without calling JpegWithin, so checking both images first is the caller's part.
 */
#include "items/photos.h"

#include <cstdlib>

#include "core/errors.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
// stb_image is configured by its own macro names.
// NOLINTBEGIN(readability-identifier-naming)
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
// These macros act only if defined before the include; this one makes the decoder itself refuse
// larger sides, whatever maxPixels allows.
#define STBI_MAX_DIMENSIONS 65536
// NOLINTEND(readability-identifier-naming)
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace zlm::items {

namespace {

// A JPEG ends with the end-of-image marker; the decoder fills a cut file's
// missing part with grey instead of failing, so a truncated upload is caught
// here. Padding zeros after the marker are allowed.
bool endsWhole(std::string_view data) {
  std::size_t end = data.size();
  while (end > 0 && data[end - 1] == '\0') --end;
  return end >= 2 && static_cast<unsigned char>(data[end - 2]) == 0xFF &&
         static_cast<unsigned char>(data[end - 1]) == 0xD9;
}

}  // namespace

bool JpegWithin(std::string_view data, std::size_t maxBytes, int maxPixels) {
  if (data.empty() || data.size() > maxBytes) return false;
  const auto* bytes = reinterpret_cast<const stbi_uc*>(data.data());
  // The size test above keeps this cast in range as long as maxBytes itself fits an int.
  int len = static_cast<int>(data.size());
  int w = 0, h = 0, comp = 0;
  // Only the JPEG reader is built in, so any other format fails here.
  if (!stbi_info_from_memory(bytes, len, &w, &h, &comp)) return false;
  if (w < 1 || h < 1 || w > maxPixels || h > maxPixels) return false;
  if (!endsWhole(data)) return false;
  // The full decode finds damage that the header does not show, and runs last because it costs
  // most; the pixels are not kept.
  stbi_uc* pixels = stbi_load_from_memory(bytes, len, &w, &h, &comp, 0);
  if (!pixels) return false;
  stbi_image_free(pixels);
  return true;
}

// Digits come out lowest first, so each goes in front: 46 gives "a", then "1a". Zero and negative
// numbers give "0".
std::string Base36(int64_t n) {
  if (n <= 0) return "0";
  std::string out;
  while (n > 0) {
    out.insert(out.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[n % 36]);
    n /= 36;
  }
  return out;
}

std::string SetItemPhoto(sqlite::WriteTx& tx, std::string_view id, std::string_view full, std::string_view thumb,
                         int64_t unixMillis) {
  std::string token = Base36(unixMillis);
  // Runs first because its row count is the test for an active item; on 0 the throw comes before
  // any image is written.
  if (tx.exec("UPDATE items SET photo = ? WHERE id = ? AND active = 1", token, id) == 0) throw core::NotFoundError();
  tx.exec(
      "INSERT INTO item_photos (item_id, full, thumb) VALUES (?, ?, ?)"
      " ON CONFLICT(item_id) DO UPDATE SET full = excluded.full, thumb = excluded.thumb",
      id, sqlite::Blob{full}, sqlite::Blob{thumb});
  return token;
}

void DeleteItemPhoto(sqlite::WriteTx& tx, std::string_view id) {
  // An item without a photo still matches, so clearing twice is no error.
  if (tx.exec("UPDATE items SET photo = '' WHERE id = ?", id) == 0) throw core::NotFoundError();
  tx.exec("DELETE FROM item_photos WHERE item_id = ?", id);
}

std::string ItemPhoto(sqlite::Conn& c, std::string_view id, bool thumb) {
  // A column name cannot be a bound value; only these two fixed words ever enter the SQL text.
  std::string col = thumb ? "thumb" : "full";
  // The first branch gives the item's own row and LIMIT 1 stops there; the parent's is reached
  // only when that branch is empty.
  auto st = c.query("SELECT " + col + " FROM item_photos WHERE item_id = ?1 UNION ALL SELECT ph." + col +
                        " FROM items c JOIN item_photos ph ON ph.item_id = c.parent_id WHERE c.id = ?1 AND"
                        " c.parent_id <> '' LIMIT 1",
                    id);
  if (!st.next()) throw core::NotFoundError();
  return st.text(0);
}

}  // namespace zlm::items
