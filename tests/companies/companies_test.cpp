#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <thread>

#include "companies/companies.h"
#include "core/files.h"
#include "support/temp_dir.h"

namespace zlm::companies {
namespace {

namespace fs = std::filesystem;

class Companies : public ::testing::Test {
 protected:
  std::string bookPath() const { return tmp / "companies.json"; }
  void writeBook(const std::string& text) const {
    std::ofstream(bookPath(), std::ios::trunc) << text;
  }
  std::string readBook() const {
    std::string s;
    if (!core::ReadFile(bookPath(), s)) return "";
    return s;
  }
  std::vector<std::string> ids(const Book& b) const {
    std::vector<std::string> out;
    for (const auto& c : b.List()) out.push_back(c.ID);
    return out;
  }
  static core::Time at(int secs) { return core::Time(std::chrono::seconds(1765700000 + secs)); }

  zlm::testing::TempDir tmp;
};

using Ids = std::vector<std::string>;

TEST_F(Companies, NoFileGivesMainAloneAndWritesNothing) {
  auto b = Book::Open(tmp.path());
  EXPECT_EQ(ids(*b), Ids{"main"});
  EXPECT_EQ(b->Active(), "main");
  EXPECT_EQ(b->Previous(), "");
  EXPECT_EQ(b->Get("main"), (Company{"main", "", ""}));
  EXPECT_FALSE(b->Get("c2").has_value());
  EXPECT_FALSE(fs::exists(bookPath()));
  EXPECT_EQ(b->Dir("main"), tmp.path());
  EXPECT_EQ(b->Dir("c2"), tmp / "companies/c2");
}

TEST_F(Companies, OpenPutsMainFirstAndRepairsActiveInMemory) {
  writeBook(R"({"active":"c2","companies":[{"id":"c2","name":"Second","created":"x"}]})");
  auto b = Book::Open(tmp.path());
  EXPECT_EQ(ids(*b), (Ids{"main", "c2"}));
  EXPECT_EQ(b->Active(), "c2");
  EXPECT_EQ(b->Get("c2")->Name, "Second");

  writeBook(R"({"active":"c9","previous":"c2","companies":[{"id":"c2"}]})");
  const std::string text = readBook();
  b = Book::Open(tmp.path());
  EXPECT_EQ(b->Active(), "main");
  EXPECT_EQ(b->Previous(), "c2");
  EXPECT_EQ(readBook(), text) << "Open never writes";
}

TEST_F(Companies, DamagedFilesStopOpening) {
  const std::pair<std::string, std::string> cases[] = {
      {"{\"active\": ", ""},
      {R"({"active": 3})", ""},
      {R"({"companies": [{"id": "../../etc"}]})", "bad company id \"../../etc\""},
      {R"({"companies": [{"id": ""}]})", ""},
  };
  for (const auto& [text, detail] : cases) {
    SCOPED_TRACE(text);
    writeBook(text);
    try {
      Book::Open(tmp.path());
      ADD_FAILURE() << "opened";
    } catch (const core::Error& e) {
      std::string msg = e.what();
      EXPECT_EQ(msg.rfind("companies.json is damaged: ", 0), 0u) << msg;
      if (!detail.empty()) {
        EXPECT_NE(msg.find(detail), std::string::npos) << msg;
      }
    }
  }
}

TEST_F(Companies, AddSkipsIdsWhoseFolderIsLeftOnDisk) {
  writeBook(R"({"active":"main","companies":[{"id":"main","name":"","created":""},{"id":"c2","name":"","created":""}]})");
  fs::create_directories(tmp / "companies/c3");
  auto b = Book::Open(tmp.path());
  Company c = b->Add(at(0));
  EXPECT_EQ(c.ID, "c4");
  EXPECT_FALSE(c.Created.empty());
  EXPECT_TRUE(fs::is_directory(tmp / "companies/c4"));
  EXPECT_EQ(ids(*b), (Ids{"main", "c2", "c4"}));
  EXPECT_EQ(Book::Open(tmp.path())->Get("c4"), c);
}

// A file where the companies folder should be: no id can get a folder, so
// Add answers the error instead of trying one id after another.
TEST_F(Companies, AddAnswersAFolderThatCannotBeMade) {
  std::ofstream(tmp / "companies") << "not a folder";
  auto b = Book::Open(tmp.path());
  EXPECT_THROW(b->Add(at(0)), core::Error);
  EXPECT_EQ(ids(*b), Ids{"main"});
  EXPECT_FALSE(fs::exists(bookPath()));
}

TEST_F(Companies, FileFormat) {
  auto b = Book::Open(tmp.path());
  Company c = b->Add(at(0));
  EXPECT_EQ(readBook(), "{\n"
                        "  \"active\": \"main\",\n"
                        "  \"companies\": [\n"
                        "    {\n"
                        "      \"id\": \"main\",\n"
                        "      \"name\": \"\",\n"
                        "      \"created\": \"\"\n"
                        "    },\n"
                        "    {\n"
                        "      \"id\": \"c2\",\n"
                        "      \"name\": \"\",\n"
                        "      \"created\": \"" + c.Created + "\"\n"
                        "    }\n"
                        "  ]\n"
                        "}");
  struct stat st;
  ASSERT_EQ(stat(bookPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_FALSE(fs::exists(bookPath() + ".tmp"));

  b->SetActive("c2");
  EXPECT_EQ(readBook().rfind("{\n  \"active\": \"c2\",\n  \"previous\": \"main\",\n  \"companies\"", 0), 0u);
}

TEST_F(Companies, SetActiveAndPrevious) {
  auto b = Book::Open(tmp.path());
  EXPECT_THROW(b->SetActive("c7"), NoCompanyError);
  b->SetActive("main");
  EXPECT_FALSE(fs::exists(bookPath())) << "switching to the open company writes nothing";

  b->Add(at(0));
  b->Add(at(1));
  b->SetActive("c2");
  EXPECT_EQ(b->Active(), "c2");
  EXPECT_EQ(b->Previous(), "main");
  b->SetActive("c3");
  EXPECT_EQ(b->Previous(), "c2");
  b->SetActive("c2");
  EXPECT_EQ(b->Previous(), "c3");

  auto again = Book::Open(tmp.path());
  EXPECT_EQ(again->Active(), "c2");
  EXPECT_EQ(again->Previous(), "c3");

  b->Remove("c3");
  EXPECT_EQ(b->Previous(), "");
  EXPECT_EQ(Book::Open(tmp.path())->Previous(), "");

  // A stored previous equal to the open one is not answered.
  writeBook(R"({"active":"main","previous":"main","companies":[]})");
  EXPECT_EQ(Book::Open(tmp.path())->Previous(), "");
}

TEST_F(Companies, RemoveRules) {
  auto b = Book::Open(tmp.path());
  b->Add(at(0));
  b->Add(at(1));
  b->SetActive("c3");
  for (const char* id : {"main", "c3"}) {
    try {
      b->Remove(id);
      ADD_FAILURE() << id;
    } catch (const NoCompanyError&) {
      ADD_FAILURE() << id;
    } catch (const core::Error& e) {
      EXPECT_STREQ(e.what(), "the open company and the first company cannot be removed");
    }
  }
  try {
    b->Remove("c9");
    ADD_FAILURE();
  } catch (const NoCompanyError& e) {
    EXPECT_STREQ(e.what(), "no such company");
  }
  std::ofstream(tmp / "companies/c2/zelmora.db") << "x";
  b->Remove("c2");
  EXPECT_FALSE(fs::exists(tmp / "companies/c2"));
  EXPECT_EQ(ids(*b), (Ids{"main", "c3"}));
  EXPECT_EQ(ids(*Book::Open(tmp.path())), (Ids{"main", "c3"}));
}

TEST_F(Companies, SetNameTrimsAndWritesOnlyChanges) {
  auto b = Book::Open(tmp.path());
  b->SetName("main", "  Ram Stores \t");
  EXPECT_EQ(b->Get("main")->Name, "Ram Stores");
  EXPECT_EQ(Book::Open(tmp.path())->Get("main")->Name, "Ram Stores");

  fs::remove(bookPath());
  b->SetName("main", " Ram Stores ");
  b->SetName("c5", "Nobody");
  EXPECT_FALSE(fs::exists(bookPath()));
}

TEST_F(Companies, FailedSavesKeepTheBookSound) {
  auto b = Book::Open(tmp.path());
  fs::create_directory(bookPath() + ".tmp");  // makes every save fail
  EXPECT_THROW(b->Add(at(0)), core::Error);
  EXPECT_EQ(ids(*b), Ids{"main"});
  EXPECT_FALSE(fs::exists(tmp / "companies/c2"));

  // SetActive and SetName keep the change in memory; the next save writes it.
  fs::remove(bookPath() + ".tmp");
  b->Add(at(0));
  fs::create_directory(bookPath() + ".tmp");
  EXPECT_THROW(b->SetActive("c2"), core::Error);
  EXPECT_EQ(b->Active(), "c2");
  EXPECT_THROW(b->SetName("main", "Shop"), core::Error);
  fs::remove(bookPath() + ".tmp");
  b->SetName("c2", "Second");
  auto again = Book::Open(tmp.path());
  EXPECT_EQ(again->Active(), "c2");
  EXPECT_EQ(again->Get("main")->Name, "Shop");
}

TEST_F(Companies, ConcurrentAddsGetDistinctIds) {
  auto b = Book::Open(tmp.path());
  std::vector<std::thread> threads;
  std::vector<std::string> made(16);
  for (int i = 0; i < 16; i++)
    threads.emplace_back([&, i] {
      made[i] = b->Add(at(i)).ID;
      b->SetName(made[i], "Shop " + made[i]);
      b->List();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(made.begin(), made.end()).size(), 16u);
  auto again = Book::Open(tmp.path());
  EXPECT_EQ(again->List().size(), 17u);
  for (const auto& id : made) EXPECT_EQ(again->Get(id)->Name, "Shop " + id);
}

}  // namespace
}  // namespace zlm::companies
