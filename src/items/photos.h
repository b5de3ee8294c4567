#pragma once
// Item photos: one full image and one thumbnail per item, both JPEG made by
// the client, stored in the company database. Each upload gives the item a
// new token (the upload time in Unix milliseconds, base 36) which the
// client puts into the photo's address, so browsers may cache it for long.
#include <cstdint>
#include <string>
#include <string_view>

#include "sqlite/db.h"

namespace zlm::items {

inline constexpr std::size_t kFullPhotoBytes = 409'600;
inline constexpr int kFullPhotoPixels = 1600;
inline constexpr std::size_t kThumbBytes = 61'440;
inline constexpr int kThumbPixels = 256;

// True only for a whole JPEG of 1 to maxBytes bytes whose width and height
// are 1 to maxPixels. The size is read from the header before any pixel is
// decoded, so a small file claiming a huge picture costs nothing.
bool JpegWithin(std::string_view data, std::size_t maxBytes, int maxPixels);

// Stores the pair for the active item id and answers its new token;
// NotFoundError for a missing or inactive item.
std::string SetItemPhoto(sqlite::WriteTx& tx, std::string_view id, std::string_view full, std::string_view thumb,
                         int64_t unixMillis);
// Clears the item's photo, active or not; NotFoundError for no such item.
void DeleteItemPhoto(sqlite::WriteTx& tx, std::string_view id);
// The item's own image, else its parent's; NotFoundError when neither has one.
std::string ItemPhoto(sqlite::Conn& c, std::string_view id, bool thumb);

// n in base 36, digits and lower-case letters.
std::string Base36(int64_t n);

}  // namespace zlm::items
