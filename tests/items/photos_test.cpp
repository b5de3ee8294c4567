#include "items/photos.h"

#include <gtest/gtest.h>

#include "items/items.h"
#include "support/photo_images.h"
#include "support/company_fixtures.h"
#include "support/domain_calls.h"

namespace zlm::items {
namespace {

using testing::claimedJpeg;
using testing::jpegOf;
using testing::pngOf;
using testing::readOn;
using testing::writeOn;

TEST(JpegWithin, ChecksFormatWholenessBytesAndPixels) {
  std::string big = jpegOf(1600, 1600, 10);
  ASSERT_LT(big.size(), kFullPhotoBytes);
  std::string exact = big + std::string(kFullPhotoBytes - big.size(), '\0');
  std::string ok = jpegOf(200, 100);
  struct Case {
    const char* what;
    std::string data;
    std::size_t maxBytes;
    int maxPixels;
    bool passes;
  } cases[] = {
      {"full size at both limits", exact, kFullPhotoBytes, kFullPhotoPixels, true},
      {"one byte over", exact + '\0', kFullPhotoBytes, kFullPhotoPixels, false},
      {"one pixel too wide", jpegOf(1601, 10), kFullPhotoBytes, kFullPhotoPixels, false},
      {"thumbnail", jpegOf(256, 256), kThumbBytes, kThumbPixels, true},
      {"thumbnail too tall", jpegOf(10, 257), kThumbBytes, kThumbPixels, false},
      {"png", pngOf(100, 100), kThumbBytes, kThumbPixels, false},
      {"empty", "", kThumbBytes, kThumbPixels, false},
      {"text", "not a picture at all", kThumbBytes, kThumbPixels, false},
      {"cut in half", ok.substr(0, ok.size() / 2), kFullPhotoBytes, kFullPhotoPixels, false},
      {"end marker cut off", ok.substr(0, ok.size() - 2), kFullPhotoBytes, kFullPhotoPixels, false},
      {"only the header", ok.substr(0, 200), kFullPhotoBytes, kFullPhotoPixels, false},
      {"claims 60000 x 60000", claimedJpeg(60000, 60000), kFullPhotoBytes, 100000, false},
  };
  for (const auto& c : cases) EXPECT_EQ(JpegWithin(c.data, c.maxBytes, c.maxPixels), c.passes) << c.what;
}

TEST(Base36, TokensAreBase36Millis) {
  EXPECT_EQ(Base36(0), "0");
  EXPECT_EQ(Base36(35), "z");
  EXPECT_EQ(Base36(36), "10");
  EXPECT_EQ(Base36(1'700'000'000'000), "loyw3v28");
}

class Photos : public ::testing::Test {
 protected:
  testing::TempStore ts;
  store::Store& st = *ts.st;

  Item create(Item it) {
    return writeOn(st, [&](sqlite::WriteTx& tx) { return CreateItem(tx, "general", std::nullopt, it); });
  }
  std::string set(const std::string& id, const std::string& full, int64_t ms) {
    return writeOn(st, [&](sqlite::WriteTx& tx) { return SetItemPhoto(tx, id, full, "t-" + full, ms); });
  }
  std::string photo(const std::string& id, bool thumb) {
    return readOn(st, [&](sqlite::Conn& c) { return ItemPhoto(c, id, thumb); });
  }
  Item get(const std::string& id) {
    return readOn(st, [&](sqlite::Conn& c) { return GetItem(c, id); });
  }
};

TEST_F(Photos, VariantShowsItsParentsPhotoUntilItHasItsOwn) {
  Item parent;
  parent.Name = "Kurta";
  ItemSize s;
  s.Name = "S";
  parent.Sizes = std::vector<ItemSize>{s};
  parent = create(parent);
  std::string child = (*parent.Sizes)[0].ID;
  EXPECT_THROW(photo(child, false), core::NotFoundError);

  EXPECT_EQ(set(parent.ID, "P", 36), "10");
  EXPECT_EQ(photo(child, false), "P");
  EXPECT_EQ(photo(child, true), "t-P");
  EXPECT_EQ(get(child).Photo, "10");

  EXPECT_EQ(set(child, "C", 37), "11");
  EXPECT_EQ(photo(child, false), "C");
  EXPECT_EQ(get(child).Photo, "11");
  EXPECT_EQ(set(child, "C2", 38), "12");  // a new upload replaces the pair
  EXPECT_EQ(photo(child, true), "t-C2");

  writeOn(st, [&](sqlite::WriteTx& tx) { DeleteItemPhoto(tx, child); });
  EXPECT_EQ(photo(child, false), "P");
  writeOn(st, [&](sqlite::WriteTx& tx) { DeleteItemPhoto(tx, child); });  // none left: still fine
}

TEST_F(Photos, MissingOrInactiveItemsStoreNothing) {
  Item it;
  it.Name = "Old";
  it = create(it);
  writeOn(st, [&](sqlite::WriteTx& tx) { tx.exec("UPDATE items SET active = 0 WHERE id = ?", it.ID); });
  EXPECT_THROW(set(it.ID, "X", 1), core::NotFoundError);
  EXPECT_THROW(set("nobody", "X", 1), core::NotFoundError);
  EXPECT_EQ(readOn(st, [&](sqlite::Conn& c) { return *c.oneInt("SELECT COUNT(*) FROM item_photos"); }), 0);
  EXPECT_THROW(writeOn(st, [&](sqlite::WriteTx& tx) { DeleteItemPhoto(tx, "nobody"); }), core::NotFoundError);
  writeOn(st, [&](sqlite::WriteTx& tx) { DeleteItemPhoto(tx, it.ID); });  // inactive: deleting still works
}

}  // namespace
}  // namespace zlm::items
