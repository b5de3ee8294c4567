// The people lists through HTTP.
#include <gtest/gtest.h>

#include "app_fixture.h"

namespace zlm::api {
namespace {

using core::Json;
using testapp::App;
using testapp::json;
using testapp::kPhone;

// The steps build on one another: the id from the first add serves both updates, and the final
// list shows what all of them left behind.
TEST(PeopleRoutes, ListAddAndUpdate) {
  App app;
  app.ready();
  // The name comes in with stray spaces at both ends and inside; it must be stored trimmed, with
  // one space between the words.
  auto added = app.call("POST", "/api/people/salesman", R"({"name":"  Raju   Bhai ","active":false})");
  ASSERT_EQ(added.status, 200) << added.body;
  Json raju = json(added);
  EXPECT_EQ(raju["name"], "Raju Bhai");
  EXPECT_EQ(raju["kind"], "salesman");
  EXPECT_EQ(raju["active"], true);  // adding always switches on
  std::string id = raju["id"];
  // Adding a name again in other capitals answers the person already there, equal in every field,
  // so the first spelling stays and no second entry appears.
  Json again = json(app.call("POST", "/api/people/salesman", R"({"name":"RAJU BHAI"})"));
  EXPECT_EQ(again, raju);
  // Zed comes after Raju by name, so finding it first in the list below can only be due to the
  // active flag.
  app.call("POST", "/api/people/salesman", R"({"name":"Zed"})");

  // Without "active" the flag stays; with false it goes off and sorts last.
  auto off = app.call("PUT", "/api/people/salesman/" + id, R"({"name":"Raju","active":false})");
  ASSERT_EQ(off.status, 200);
  EXPECT_EQ(json(off)["active"], false);
  EXPECT_EQ(json(app.call("PUT", "/api/people/salesman/" + id, R"({"name":"Raju B"})"))["active"], false);
  Json list = json(app.call("GET", "/api/people/salesman"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"], "Zed");
  EXPECT_EQ(list[1]["name"], "Raju B");
  // A kind without names answers an empty array; the salesmen do not show up in it.
  EXPECT_EQ(json(app.call("GET", "/api/people/tailor")), Json::array());
}

TEST(PeopleRoutes, Errors) {
  App app;
  app.ready();
  // Dr Rao's id is also tried under tailor, where it must not be found: an id counts only within
  // its own kind.
  std::string id = json(app.call("POST", "/api/people/doctor", R"({"name":"Dr Rao"})"))["id"];
  // Renaming Dr Rao to this name must clash even in small letters, and the message repeats the
  // name as it was typed.
  app.call("POST", "/api/people/doctor", R"({"name":"Dr Sen"})");
  // One letter over the limit of 60.
  std::string tooLong(61, 'a');
  struct Case {
    const char* method;
    std::string target;
    std::string body;
    int status;
    std::string error;
  } cases[] = {
      {"GET", "/api/people/doctors", "", 404, "Not found"},
      {"POST", "/api/people/doctors", R"({"name":"X"})", 404, "Not found"},
      {"PUT", "/api/people/tailor/" + id, R"({"name":"X"})", 404, "Not found"},
      {"PUT", "/api/people/doctor/nobody", R"({"name":"X"})", 404, "Not found"},
      {"POST", "/api/people/doctor", R"({"name":"   "})", 400, "Please type a name."},
      {"POST", "/api/people/doctor", R"({"name":")" + tooLong + R"("})", 400,
       "The name is too long (60 letters at most)."},
      {"PUT", "/api/people/doctor/" + id, R"({"name":"dr sen"})", 400, "dr sen is already in the list."},
      {"POST", "/api/people/doctor", R"({"name":5})", 400, "The request could not be read. Please try again."},
      {"POST", "/api/people/doctor", "", 400, "The request could not be read. Please try again."},
  };
  for (const auto& c : cases) {
    auto a = app.call(c.method, c.target, c.body);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.target << " " << c.body;
    EXPECT_EQ(json(a)["error"], c.error) << c.target;
  }
}

TEST(PeopleRoutes, StaffListAndAddButOnlyTheOwnerEdits) {
  App app;
  app.ownerPIN("1111");
  users::Perms none;  // no rights at all still lists and adds names
  users::User u = app.staff("Asha", "2222", none);
  app.mode("all");
  app.ready();
  std::string token = app.signIn(u.id, "2222");
  auto added = app.call("POST", "/api/people/source", R"({"name":"Zomato"})", kPhone, token);
  ASSERT_EQ(added.status, 200);
  std::string id = json(added)["id"];
  EXPECT_EQ(json(app.call("GET", "/api/people/source", "", kPhone, token)).size(), 1u);
  auto put = app.call("PUT", "/api/people/source/" + id, R"({"name":"Swiggy"})", kPhone, token);
  EXPECT_EQ(put.status, 403);
  EXPECT_EQ(json(put)["code"], "not_allowed");
  std::string owner = app.signIn("admin", "1111");
  // The same request passes for the owner, so the refusal above came from Asha's rights and not
  // from the id or the body.
  EXPECT_EQ(app.call("PUT", "/api/people/source/" + id, R"({"name":"Swiggy"})", kPhone, owner).status, 200);
}

}  // namespace
}  // namespace zlm::api
