// Reading a menu out of the rows of a sheet: headings, categories carried
// down, category heading rows, the sample lines, and amounts as typed.
#include <gtest/gtest.h>

#include "api/menu_file.h"

namespace zlm::api {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// "group|name|price|half|full" per line, for compact expectations.
std::vector<std::string> linesOf(const Rows& rows) {
  std::vector<std::string> out;
  for (const auto& l : readMenu(rows))
    out.push_back(l.Group + "|" + l.Name + "|" + std::to_string(l.Price) + "|" + std::to_string(l.Half) + "|" +
                  std::to_string(l.Full));
  return out;
}

Rows sampleSheet(const std::string& lang) {
  Rows rows;
  std::vector<std::string> head;
  for (const auto& k : menuCols()) head.push_back(labelOf(menuLabels(), k, lang));
  rows.push_back(head);
  for (const auto& l : menuSample()) rows.push_back(l);
  return rows;
}

TEST(MenuHeadKey, FindsAHeadingHoweverItIsDressed) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Dish", "name"},          {"  ITEM   NAME ", "name"},
      {"*Category*", "group"},   {"[Rate]:", "price"},
      {"Price (₹)", "price"},    {"price (Rs)", "price"},
      {"Half Plate.", "half"},   {"(Full)", "full"},
      {"कीमत", "price"},         {"डिश का नाम", "name"},
      {"اسم الطبق", "name"},     {"₹", "price"},
      {"Price in rupees", ""},   {"", ""},
      {"Dish name (₹)", "name"}, {"qty", ""},
  };
  for (const auto& [head, key] : cases) EXPECT_EQ(menuHeadKey(head), key) << head;
  // Every heading of the sample sheet, in every language, names its own column.
  for (const char* lang : {"en", "hi", "ar"})
    for (const auto& k : menuCols()) EXPECT_EQ(menuHeadKey(labelOf(menuLabels(), k, lang)), k) << lang << " " << k;
}

TEST(ReadMenu, TheUntouchedSampleSheetHasNoDishesAndAChangedOneIsReadWhole) {
  for (const char* lang : {"en", "hi", "ar"}) EXPECT_TRUE(readMenu(sampleSheet(lang)).empty()) << lang;
  Rows changed = sampleSheet("en");
  changed[5][2] = "50";  // Butter Naan now costs 50
  changed.push_back({"", "Jeera Rice", "150", "", ""});
  changed.push_back({"Desserts", "Gulab Jamun", "60", "", ""});
  EXPECT_EQ(linesOf(changed), (std::vector<std::string>{
                                  "Starters|Paneer Tikka|22000|0|0",
                                  "Starters|Veg Manchurian|0|12000|20000",
                                  "Main Course|Dal Makhani|0|14000|24000",
                                  "Main Course|Paneer Butter Masala|0|16000|28000",
                                  "Breads|Butter Naan|5000|0|0",
                                  "Beverages|Masala Chai|2500|0|0",
                                  "Beverages|Jeera Rice|15000|0|0",
                                  "Desserts|Gulab Jamun|6000|0|0",
                              }));
}

TEST(ReadMenu, HeadingsAreFoundInTheFirstFifteenRowsOnly) {
  Rows third = {{"Hotel Sagar"},
                {"Menu 2026"},
                {"RATE", "item name", "", "Category", "Price"},
                {"99", "Idli", "", "Tiffin", "5"}};
  // The left price column wins; the title rows above are not read.
  EXPECT_EQ(linesOf(third), std::vector<std::string>{"Tiffin|Idli|9900|0|0"});

  Rows late(15, std::vector<std::string>{""});
  late.push_back({"Category", "Dish", "Price"});
  late.push_back({"Snacks", "Samosa", "20"});
  // Read by position from the first row: the heading row is a dish named "Dish".
  EXPECT_EQ(linesOf(late), (std::vector<std::string>{"Category|Dish|0|0|0", "Snacks|Samosa|2000|0|0"}));
}

TEST(ReadMenu, CategoriesCarryDownAndHeadingRowsNameThem) {
  // A one-column list without headings: the names sit in the category column.
  EXPECT_TRUE(readMenu({{"Idli"}, {"Dosa"}, {"Vada"}}).empty());

  // No category column: a short price-less row names the category below it;
  // one with a digit, or of five words, stays a dish.
  Rows noCategory = {{"Dish", "Price"},
                     {"Soups", ""},
                     {"Tomato Soup", "90"},
                     {"Soup of the day 2", ""},
                     {"Chef's very special hot soup", ""},
                     {"South Indian", ""},
                     {"Masala Dosa", "₹ 1,234.50"}};
  EXPECT_EQ(linesOf(noCategory), (std::vector<std::string>{
                                     "Soups|Tomato Soup|9000|0|0",
                                     "Soups|Soup of the day 2|0|0|0",
                                     "Soups|Chef's very special hot soup|0|0|0",
                                     "South Indian|Masala Dosa|123450|0|0",
                                 }));

  // With the category column in use, a price-less row is a heading only
  // before the first category; a category cell without a dish sets it.
  Rows used = {{"Category", "Dish", "Price"}, {"", "Specials", ""}, {"", "Thali", "250"}, {"Drinks", "", ""},
               {"", "Lassi", "60"},           {"", "Water", ""}};
  EXPECT_EQ(linesOf(used),
            (std::vector<std::string>{"Specials|Thali|25000|0|0", "Drinks|Lassi|6000|0|0", "Drinks|Water|0|0|0"}));
}

TEST(ReadMenu, AmountsThatAreNoPriceGiveZero) {
  Rows rows = {{"Dish", "Price", "Half", "Full"},
               {"A", "Rs. 45", "(30)", "-60"},
               {"B", "free", "12,5", "1.234,5"},
               {"C", "৪৫", "", "  "}};
  EXPECT_EQ(linesOf(rows), (std::vector<std::string>{"|A|4500|0|0", "|B|0|1250|123450", "|C|4500|0|0"}));
}

}  // namespace
}  // namespace zlm::api
