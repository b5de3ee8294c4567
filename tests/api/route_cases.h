#pragma once
// Route behaviour written as data: a file of cases under tests/api/cases/,
// each a request and the answer it must get, run in order against one
// server whose shop has an owner, two staff users and sign-in for everyone.
//
//   # a comment
//   <who> <METHOD> <target>
//   <body: one line, optional>
//   ----
//   <status> [<JSON: an object's members must be in the answer, equal; any
//             other value must be the whole answer>]
//   [save <member> as <name>]
//
// who: "owner", "staff" (the usual staff rights), "bare" (staff without any
// right) or "nobody" (no session). Every request comes from a phone on the
// shop's network. A later case writes $name for a saved member's value.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app_fixture.h"

namespace zlm::api::testapp {

struct RouteCase {
  int line = 0;
  std::string who, method, target, body;
  int status = 0;
  std::string expected;  // a JSON object, or empty
  std::string saveMember, saveAs;
};

inline std::vector<RouteCase> readRouteCases(const std::string& name) {
  std::string path = std::string(ZLM_SOURCE_DIR) + "/tests/api/cases/" + name;
  std::ifstream in(path);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::vector<RouteCase> out;
  std::string text;
  int line = 0;
  enum { kRequest, kBody, kAnswer, kSave } at = kRequest;
  while (std::getline(in, text)) {
    ++line;
    if (text.empty() || text[0] == '#') continue;
    if (at == kSave && text.rfind("save ", 0) == 0) {
      std::istringstream words(text.substr(5));
      std::string as;
      words >> out.back().saveMember >> as >> out.back().saveAs;
      EXPECT_EQ(as, "as") << name << ":" << line;
      at = kRequest;
      continue;
    }
    if (at == kRequest || at == kSave) {
      RouteCase c;
      c.line = line;
      std::istringstream words(text);
      words >> c.who >> c.method >> c.target;
      EXPECT_FALSE(c.target.empty()) << name << ":" << line << ": not a request line";
      out.push_back(c);
      at = kBody;
    } else if (at == kBody) {
      if (text == "----")
        at = kAnswer;
      else
        out.back().body = text;
    } else {
      auto blank = text.find(' ');
      out.back().status = std::stoi(text.substr(0, blank));
      if (blank != std::string::npos) out.back().expected = text.substr(blank + 1);
      at = kSave;
    }
  }
  EXPECT_TRUE(at == kRequest || at == kSave) << name << ": the last case has no answer";
  return out;
}

// The shop the cases run in, and what they have touched.
struct RouteCaseRunner {
  App app;
  std::map<std::string, std::string> tokens;  // by who
  std::map<std::string, std::string> saved;
  std::set<std::string> patterns;  // matched by some case

  RouteCaseRunner() {
    app.ownerPIN("1111");
    users::User staff = app.staff("Asha", "2222");
    users::User bare = app.staff("Bare", "3333", users::Perms());
    app.mode("all");
    app.ready();
    tokens["owner"] = app.signIn("admin", "1111");
    tokens["staff"] = app.signIn(staff.id, "2222");
    tokens["bare"] = app.signIn(bare.id, "3333");
    tokens["nobody"] = "";
  }

  std::string expand(std::string s) const {
    for (const auto& [name, value] : saved)
      for (auto at = s.find("$" + name); at != std::string::npos; at = s.find("$" + name))
        s.replace(at, name.size() + 1, value);
    return s;
  }

  void run(const std::string& file) {
    for (const RouteCase& c : readRouteCases(file)) {
      std::string where = file + ":" + std::to_string(c.line) + ": " + c.who + " " + c.method + " " + c.target;
      auto token = tokens.find(c.who);
      ASSERT_NE(token, tokens.end()) << where << ": no such user";
      Request q = app.req(c.method, expand(c.target), expand(c.body), kPhone, token->second);
      Request probe = q;
      if (const Route* route = RouteTable::program().match(probe)) patterns.insert(route->pattern);
      Answer a = answer(app.h, q);
      EXPECT_EQ(a.status, c.status) << where << "\n" << a.body;
      if (a.status != c.status) continue;
      core::Json got = core::Json::parse(a.body.empty() ? "null" : a.body, nullptr, false);
      if (!c.expected.empty()) {
        core::Json want = core::Json::parse(expand(c.expected));
        if (!want.is_object()) {
          EXPECT_EQ(got, want) << where;
        } else {
          for (auto& [k, v] : want.items()) {
            core::Json member = got.is_object() && got.contains(k) ? got[k] : core::Json();
            EXPECT_EQ(member, v) << where << ": " << k << "\n" << a.body;
          }
        }
      }
      if (!c.saveAs.empty()) {
        ASSERT_TRUE(got.is_object() && got.contains(c.saveMember)) << where << ": no " << c.saveMember;
        const core::Json& v = got[c.saveMember];
        saved[c.saveAs] = v.is_string() ? v.get<std::string>() : v.dump();
      }
    }
  }
};

}  // namespace zlm::api::testapp
