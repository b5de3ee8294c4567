#include "core/item_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace zlm::core {
namespace {

// Item-like ids: 32 characters, as the shop's own ids are, or any text.
std::string idOf(int k) {
  char b[40];
  std::snprintf(b, sizeof b, "%032d", k);
  return b;
}

// An index checked against std::map through many inserts, replacements and
// erasures: the table grows from empty several times over and erasing
// shifts back entries of long probe runs.
TEST(ItemIndex, AgreesWithAMapThroughGrowthAndErasure) {
  std::deque<std::string> texts;  // the index keeps views: the texts stay put
  ItemIndex index;
  std::map<std::string, uint32_t> want;
  std::mt19937 rng(7);
  for (int step = 0; step < 60000; ++step) {
    const int k = static_cast<int>(rng() % 20000);
    const std::string id = k % 3 == 0 ? std::to_string(k) : idOf(k);
    switch (rng() % 4) {
      case 0:
      case 1: {
        const std::string& kept = texts.emplace_back(id);
        index.Set(kept, static_cast<uint32_t>(step));
        want[id] = static_cast<uint32_t>(step);
        break;
      }
      case 2: {
        const std::string& kept = texts.emplace_back(id);
        const uint32_t got = index.Add(kept, static_cast<uint32_t>(step));
        const auto [at, added] = want.emplace(id, static_cast<uint32_t>(step));
        ASSERT_EQ(got, at->second) << id;
        break;
      }
      default:
        index.Erase(id);
        want.erase(id);
    }
    ASSERT_EQ(index.size(), want.size());
  }
  for (int k = 0; k < 20000; ++k) {
    for (const std::string& id : {std::to_string(k), idOf(k)}) {
      const auto it = want.find(id);
      EXPECT_EQ(index.Find(id), it == want.end() ? ItemIndex::kNone : it->second) << id;
    }
  }
}

// Ids that differ only slightly (empty, a prefix of another, an embedded
// zero byte, 32 and 33 characters) keep numbers of their own, and the batch
// look-up answers as the single one does, also on an empty index.
TEST(ItemIndex, NearlyEqualIdsAndBatchLookUp) {
  using namespace std::string_literals;
  const std::vector<std::string> ids = {"", "a", "a\0"s, "ab", "ba", "abc", std::string(32, 'x'), std::string(33, 'x')};
  std::vector<std::string_view> views(ids.begin(), ids.end());
  views.push_back("absent");
  EXPECT_EQ(ItemIndex().FindAll(views), std::vector<uint32_t>(views.size(), ItemIndex::kNone));
  ItemIndex index;
  for (std::size_t k = 0; k < ids.size(); ++k) index.Set(ids[k], static_cast<uint32_t>(k));
  std::vector<uint32_t> want;
  for (std::size_t k = 0; k < ids.size(); ++k) want.push_back(static_cast<uint32_t>(k));
  want.push_back(ItemIndex::kNone);
  EXPECT_EQ(index.FindAll(views), want);
  for (std::size_t k = 0; k < views.size(); ++k) EXPECT_EQ(index.Find(views[k]), want[k]) << k;
}

// Places follow the order ids were first added, one at a time or in a
// batch; an id added again keeps its first place.
TEST(ItemPlaces, FirstAddedKeepsItsPlace) {
  std::vector<std::string> ids;
  for (int k = 0; k < 5000; ++k) ids.push_back(idOf(k % 3000));  // the last 2000 repeat
  ItemPlaces one, batch(10);
  for (const std::string& id : ids) one.Add(id);
  batch.AddAll(std::vector<std::string_view>(ids.begin(), ids.end()));
  for (const ItemPlaces* p : {&one, &batch}) {
    ASSERT_EQ(p->size(), 3000u);
    for (uint32_t k = 0; k < 3000; ++k) {
      EXPECT_EQ(p->ID(k), idOf(static_cast<int>(k)));
      EXPECT_EQ(p->Find(idOf(static_cast<int>(k))), k);
    }
    EXPECT_EQ(p->Find(idOf(3000)), ItemPlaces::kNone);
  }
}

// A table copies its ids, short and long, so the caller's text may go; its
// entries stay where they are while it grows.
TEST(ItemTable, CopiesIdsAndKeepsValuesInPlace) {
  ItemTable<int64_t> table;
  std::vector<int64_t*> at;
  for (int k = 0; k < 3000; ++k) {
    std::string id = k % 2 ? idOf(k) : idOf(k) + "-and-a-longer-tail";
    int64_t& v = table.add(id);
    EXPECT_EQ(v, 0);
    v = k;
    at.push_back(&v);
    id.assign(id.size(), '?');  // the table holds a copy
  }
  EXPECT_EQ(table.size(), 3000u);
  for (int k = 0; k < 3000; ++k) {
    const std::string id = k % 2 ? idOf(k) : idOf(k) + "-and-a-longer-tail";
    const int64_t* v = table.find(id);
    ASSERT_NE(v, nullptr) << id;
    EXPECT_EQ(*v, k);
    EXPECT_EQ(v, at[static_cast<std::size_t>(k)]);
    EXPECT_EQ(&table.add(id), at[static_cast<std::size_t>(k)]);  // found, not made again
  }
  EXPECT_EQ(table.size(), 3000u);
  EXPECT_EQ(table.find(idOf(1) + "x"), nullptr);
  EXPECT_EQ(ItemTable<int>().find("any"), nullptr);
}

}  // namespace
}  // namespace zlm::core
