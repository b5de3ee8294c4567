#pragma once
// A small template engine for the bill's HTML with escaping by context.
//
// Syntax: {{.A.B}} a field path from the current value, {{$}} and {{$.A}} from
// the root; {{if P}}…{{else}}…{{end}} on empty values (null, false, 0, "",
// empty list or map); {{range P}}…{{else}}…{{end}} with the element as the
// current value and $ still the root; {{index P "key"}}; {{not P}};
// {{define "name"}}…{{end}} and {{template "name" P}}.
//
// Every value is escaped for where it stands, found by reading the markup
// around it: element text and quoted attribute values get HTML escaping; a
// "style" attribute takes only numbers; "src" and "href" take only URLs that
// the caller marked as checked; a <style> element takes only style sheets
// the caller marked as trusted; script, event-handler attributes, unquoted
// attribute values and places inside a tag are refused when parsing. Texts
// can never become markup: a name "<script>" prints as text.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zlm::print {

class Value {
 public:
  enum class Kind { kNull, kBool, kInt, kText, kCss, kUrl, kList, kMap };
  using List = std::vector<Value>;
  using Map = std::map<std::string, Value, std::less<>>;

  Value() = default;
  Value(bool b) : kind_(Kind::kBool), int_(b) {}
  Value(int i) : kind_(Kind::kInt), int_(i) {}
  Value(int64_t i) : kind_(Kind::kInt), int_(i) {}
  Value(std::string s) : kind_(Kind::kText), text_(std::move(s)) {}
  Value(const char* s) : kind_(Kind::kText), text_(s) {}
  Value(List l) : kind_(Kind::kList), list_(std::make_shared<List>(std::move(l))) {}
  Value(Map m) : kind_(Kind::kMap), map_(std::make_shared<Map>(std::move(m))) {}
  // A style sheet written by this program, inserted as it is inside <style>.
  static Value TrustedCss(std::string s);
  // A URL the caller has checked, inserted as it is in src and href.
  static Value TrustedUrl(std::string s);

  Kind kind() const { return kind_; }
  bool truthy() const;
  const std::string& text() const { return text_; }
  int64_t number() const { return int_; }
  const List& list() const;
  // The member, or null when this is no map or has no such key.
  const Value& member(std::string_view key) const;

 private:
  Kind kind_ = Kind::kNull;
  int64_t int_ = 0;
  std::string text_;
  std::shared_ptr<const List> list_;
  std::shared_ptr<const Map> map_;
};

struct Node;

// A parsed set of named templates. Immutable after Parse; shared freely.
class TemplateSet {
 public:
  // Throws InvalidError naming the place of a syntax or context fault.
  static TemplateSet Parse(std::string_view text);
  bool has(std::string_view name) const;
  // Throws InvalidError for a missing template or a value that may not
  // stand where it is used.
  std::string Execute(std::string_view name, const Value& root) const;

  struct Defs;

 private:
  std::shared_ptr<const Defs> defs_;
};

// HTML escaping of text for elements and quoted attributes.
std::string EscapeHTML(std::string_view s);

}  // namespace zlm::print
