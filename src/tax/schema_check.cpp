// The portal files are checked against JSON Schemas of the portal's records
// before a file is offered, so a file the portal would refuse is a blocker
// here, never a download. The check reads the keywords those schemas use
// (types, properties, lists, texts by pattern, fixed values, $ref into
// $defs); a schema keyword it does not know fails the check rather than pass
// a file unchecked.
#include <re2/re2.h>

#include <cmath>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "core/embed.h"
#include "core/errors.h"
#include "core/utf8.h"
#include "tax/internal.h"

namespace zlm::tax {

namespace {

using core::Json;

// Keywords that describe and say nothing about the value.
const std::set<std::string, std::less<>> kNotes{"$schema", "$defs", "title", "description", "$comment"};

class Checker {
 public:
  explicit Checker(Json schema) : root_(std::move(schema)) { compile(root_); }

  std::vector<std::string> faults(const Json& value) const {
    std::vector<std::string> out;
    check(root_, value, "", out);
    return out;
  }

 private:
  // Every pattern compiled once, when the schema is read.
  void compile(const Json& s) {
    if (s.is_object()) {
      for (auto it = s.begin(); it != s.end(); ++it) {
        if (it.key() == "pattern" && it->is_string() && !patterns_.contains(it->get<std::string>())) {
          auto re = std::make_unique<re2::RE2>(it->get<std::string>(), RE2::Quiet);
          if (!re->ok()) throw core::Error("portal schema: a pattern does not compile: " + it->get<std::string>());
          patterns_.emplace(it->get<std::string>(), std::move(re));
        }
        compile(*it);
      }
    } else if (s.is_array()) {
      for (const Json& v : s) compile(v);
    }
  }

  const Json& resolve(const std::string& ref) const {
    constexpr std::string_view kDefs = "#/$defs/";
    if (!ref.starts_with(kDefs)) throw core::Error("portal schema: a reference it cannot follow: " + ref);
    const auto& defs = root_.at("$defs");
    auto it = defs.find(ref.substr(kDefs.size()));
    if (it == defs.end()) throw core::Error("portal schema: no definition " + ref);
    return *it;
  }

  static bool typeIs(const Json& v, std::string_view type) {
    if (type == "object") return v.is_object();
    if (type == "array") return v.is_array();
    if (type == "string") return v.is_string();
    if (type == "number") return v.is_number();
    if (type == "integer")
      return v.is_number_integer() || (v.is_number_float() && std::trunc(v.get<double>()) == v.get<double>());
    if (type == "boolean") return v.is_boolean();
    if (type == "null") return v.is_null();
    throw core::Error("portal schema: an unknown type " + std::string(type));
  }

  static std::string at(const std::string& path) { return path.empty() ? "(file)" : path; }
  static std::string child(const std::string& path, const std::string& key) {
    return path.empty() ? key : path + "/" + key;
  }

  bool passes(const Json& s, const Json& v) const {
    std::vector<std::string> none;
    check(s, v, "", none);
    return none.empty();
  }

  void check(const Json& s, const Json& v, const std::string& path, std::vector<std::string>& out) const {
    if (s.is_boolean()) {
      if (!s.get<bool>()) out.push_back(at(path) + ": not allowed here");
      return;
    }
    for (auto it = s.begin(); it != s.end(); ++it) {
      const std::string& k = it.key();
      const Json& w = *it;
      if (kNotes.contains(k)) continue;
      if (k == "$ref") {
        check(resolve(w.get<std::string>()), v, path, out);
      } else if (k == "type") {
        bool ok = false;
        if (w.is_string()) {
          ok = typeIs(v, w.get<std::string>());
        } else {
          for (const Json& t : w) ok = ok || typeIs(v, t.get<std::string>());
        }
        if (!ok) out.push_back(at(path) + ": is not of type " + w.dump());
      } else if (k == "const") {
        if (v != w) out.push_back(at(path) + ": must be " + w.dump());
      } else if (k == "enum") {
        bool found = false;
        for (const Json& e : w) found = found || v == e;
        if (!found) out.push_back(at(path) + ": " + v.dump() + " is not one of " + w.dump());
      } else if (k == "not") {
        if (passes(w, v)) out.push_back(at(path) + ": must not be " + w.dump());
      } else if (k == "pattern") {
        if (v.is_string() && !RE2::PartialMatch(v.get_ref<const std::string&>(), *patterns_.at(w.get<std::string>())))
          out.push_back(at(path) + ": " + v.dump() + " does not match " + w.get<std::string>());
      } else if (k == "minLength" || k == "maxLength") {
        if (!v.is_string()) continue;
        const auto n = static_cast<int64_t>(core::LetterCount(v.get_ref<const std::string&>()));
        if (k == "minLength" ? n < w.get<int64_t>() : n > w.get<int64_t>())
          out.push_back(at(path) + ": " + v.dump() + " has " + std::to_string(n) + " letters, " + k + " " + w.dump());
      } else if (k == "minimum") {
        if (v.is_number() && v.get<double>() < w.get<double>()) out.push_back(at(path) + ": below " + w.dump());
      } else if (k == "minItems" || k == "maxItems") {
        if (!v.is_array()) continue;
        const auto n = static_cast<int64_t>(v.size());
        if (k == "minItems" ? n < w.get<int64_t>() : n > w.get<int64_t>())
          out.push_back(at(path) + ": has " + std::to_string(n) + " items, " + k + " " + w.dump());
      } else if (k == "items") {
        if (!v.is_array()) continue;
        const std::size_t from = s.contains("prefixItems") ? s["prefixItems"].size() : 0;
        for (std::size_t i = from; i < v.size(); ++i) check(w, v[i], child(path, std::to_string(i)), out);
      } else if (k == "prefixItems") {
        if (!v.is_array()) continue;
        for (std::size_t i = 0; i < v.size() && i < w.size(); ++i)
          check(w[i], v[i], child(path, std::to_string(i)), out);
      } else if (k == "properties") {
        if (!v.is_object()) continue;
        for (auto p = w.begin(); p != w.end(); ++p)
          if (auto f = v.find(p.key()); f != v.end()) check(*p, *f, child(path, p.key()), out);
      } else if (k == "required") {
        if (!v.is_object()) continue;
        for (const Json& r : w)
          if (!v.contains(r.get<std::string>())) out.push_back(at(path) + ": " + r.dump() + " is missing");
      } else if (k == "additionalProperties") {
        if (!v.is_object()) continue;
        const Json* props = s.contains("properties") ? &s["properties"] : nullptr;
        for (auto f = v.begin(); f != v.end(); ++f)
          if (props == nullptr || !props->contains(f.key())) check(w, *f, child(path, f.key()), out);
      } else if (k == "minProperties") {
        if (v.is_object() && static_cast<int64_t>(v.size()) < w.get<int64_t>())
          out.push_back(at(path) + ": needs at least " + w.dump() + " keys");
      } else if (k == "dependentRequired") {
        if (!v.is_object()) continue;
        for (auto d = w.begin(); d != w.end(); ++d) {
          if (!v.contains(d.key())) continue;
          for (const Json& r : *d)
            if (!v.contains(r.get<std::string>()))
              out.push_back(at(path) + ": " + r.dump() + " is missing beside \"" + d.key() + "\"");
        }
      } else {
        throw core::Error("portal schema: a keyword the check does not know: " + k);
      }
    }
  }

  Json root_;
  std::map<std::string, std::unique_ptr<re2::RE2>, std::less<>> patterns_;
};

const Checker& checkerFor(std::string_view file) {
  auto make = [](std::string_view path) {
    auto text = core::Embedded().read(path);
    if (!text) throw core::Error(std::string(path) + ": the file is missing from the program");
    return Checker(Json::parse(*text));
  };
  static const Checker gstr1 = make("tables/gstr1.schema.json");
  static const Checker gstr3b = make("tables/gstr3b.schema.json");
  return file == "gstr1" ? gstr1 : gstr3b;
}

}  // namespace

std::vector<std::string> schemaFaults(const core::Json& schema, const core::Json& value) {
  return Checker(schema).faults(value);
}

std::vector<std::string> portalSchemaFaults(std::string_view file, std::string_view data) {
  const Json value = Json::parse(data, nullptr, false);
  if (value.is_discarded()) return {"(file): not JSON"};
  return checkerFor(file).faults(value);
}

}  // namespace zlm::tax
