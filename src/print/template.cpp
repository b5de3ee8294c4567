/*
 * Parses template text into trees of nodes and runs them against a value to produce HTML. While
 * parsing, a small reader of the literal markup runs beside the parser and fixes, for each printed
 * value, the place where it stands; running only looks that place up and escapes or refuses the
 * value accordingly. Parsing and running are both recursive over nested blocks, and a template
 * call is resolved by name at run time. Faults in either phase are thrown as InvalidError, so
 * output gathered before a fault is not returned.
 */
#include "print/template.h"

#include <cctype>

#include "core/errors.h"

namespace zlm::print {

// ---- values ----------------------------------------------------------------

Value Value::TrustedCss(std::string s) {
  // Built as plain text first, then only the kind is changed. The kind is what put() tests, and
  // nothing here inspects the string, so the caller answers for its content.
  Value v(std::move(s));
  v.kind_ = Kind::kCss;
  return v;
}

Value Value::TrustedUrl(std::string s) {
  Value v(std::move(s));
  v.kind_ = Kind::kUrl;
  return v;
}

// Only emptiness counts for the text kinds, so the text "0" is true while the number 0 is false.
bool Value::truthy() const {
  switch (kind_) {
    case Kind::kNull: return false;
    case Kind::kBool:
    case Kind::kInt: return int_ != 0;
    case Kind::kText:
    case Kind::kCss:
    case Kind::kUrl: return !text_.empty();
    case Kind::kList: return !list_->empty();
    case Kind::kMap: return !map_->empty();
  }
  return false;
}

// Any other kind gives one shared empty list, so callers can loop or take the size without testing
// the kind first. The reference into a real list lasts only while some Value still holds that
// list.
const Value::List& Value::list() const {
  static const List kEmpty;
  return kind_ == Kind::kList ? *list_ : kEmpty;
}

// Gives a null value instead of failing, which lets a field path run on through a missing key:
// each further step asks null for a member and gets null again.
const Value& Value::member(std::string_view key) const {
  static const Value kNull;
  if (kind_ != Kind::kMap) return kNull;
  auto it = map_->find(key);
  return it == map_->end() ? kNull : it->second;
}

// Works in one pass over the input, so the ampersands it writes are not escaped again. Both quote
// signs are replaced, which makes the result fit for either style of quoted attribute. A zero byte
// becomes the Unicode replacement character.
std::string EscapeHTML(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '\0': out += "\xef\xbf\xbd"; break;
      default: out += c;
    }
  }
  return out;
}

// ---- markup contexts -------------------------------------------------------

namespace {

[[noreturn]] void fault(const std::string& what) { throw core::InvalidError("bill template: " + what); }

// Where a value stands in the markup.
enum class Ctx { kText, kAttrText, kAttrStyle, kAttrUrl, kStyle };

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The prefix must be given in lower case, as only the text is folded. The position may not lie
// beyond the end of the text, or the unsigned subtraction would wrap.
bool startsWithFold(std::string_view s, std::size_t at, std::string_view prefix) {
  if (s.size() - at < prefix.size()) return false;
  return lower(s.substr(at, prefix.size())) == prefix;
}

// The reader of the literal markup between actions, one state carried
// across the pieces.
struct Html {
  enum class Mode { kText, kTagName, kInTag, kAttrName, kAfterName, kBeforeValue, kDQ, kSQ, kUnq, kRaw, kComment, kDecl };
  Mode mode = Mode::kText;
  std::string tag;
  bool closing = false;
  std::string attr;

  // The parser compares whole states to check that branches and templates end where they should,
  // so a field left with a stale value would make equal places look different. The last attribute
  // name stays until the tag closes; an {{if}} that adds a whole attribute under another name is
  // therefore refused.
  bool operator==(const Html&) const = default;

  static bool nameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':';
  }
  static bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

  // Runs at the closing angle bracket of a tag. An opening style tag leads into raw text; other
  // tags lead back to element text with all fields cleared, so the state then equals a new Html.
  // The mode must be chosen before the closing flag is reset, since it depends on it.
  void endTag() {
    if (!closing && tag == "script") fault("script elements are not allowed");
    mode = !closing && tag == "style" ? Mode::kRaw : Mode::kText;
    // Only what the next value's place depends on is kept.
    if (mode == Mode::kText) tag.clear();
    closing = false;
    attr.clear();
  }

  void feed(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      const char c = s[i];
      switch (mode) {
        case Mode::kText:
          if (c == '<') {
            if (s.compare(i, 4, "<!--") == 0) {
              mode = Mode::kComment;
              // The loop's own step adds one more, which passes all four characters of the comment
              // opener.
              i += 3;
            } else if (i + 1 < s.size() && (std::isalpha(static_cast<unsigned char>(s[i + 1])) || s[i + 1] == '/')) {
              closing = s[i + 1] == '/';
              if (closing) ++i;
              tag.clear();
              mode = Mode::kTagName;
            } else if (i + 1 < s.size() && s[i + 1] == '!') {
              mode = Mode::kDecl;  // <!DOCTYPE html>
            }
          }
          break;
        case Mode::kComment:
          if (s.compare(i, 3, "-->") == 0) {
            mode = Mode::kText;
            i += 2;
          }
          break;
        case Mode::kDecl:
          if (c == '>') mode = Mode::kText;
          break;
        case Mode::kTagName:
          if (nameChar(c)) {
            tag += char(std::tolower(static_cast<unsigned char>(c)));
          } else if (space(c) || c == '/') {
            mode = Mode::kInTag;
          } else if (c == '>') {
            endTag();
          } else {
            fault("bad tag name");
          }
          break;
        case Mode::kInTag:
          if (c == '>') {
            endTag();
          } else if (nameChar(c)) {
            attr = std::string(1, char(std::tolower(static_cast<unsigned char>(c))));
            mode = Mode::kAttrName;
          } else if (!space(c) && c != '/') {
            fault("bad character in a tag");
          }
          break;
        case Mode::kAttrName:
          if (nameChar(c)) {
            attr += char(std::tolower(static_cast<unsigned char>(c)));
          } else if (c == '=') {
            mode = Mode::kBeforeValue;
          } else if (space(c) || c == '/') {
            mode = Mode::kAfterName;
          } else if (c == '>') {
            endTag();
          } else {
            fault("bad attribute name");
          }
          break;
        // A name followed by a space may still get its equals sign, or it was an attribute without
        // a value and the next name starts afresh, as in "disabled class=".
        case Mode::kAfterName:
          if (c == '=') {
            mode = Mode::kBeforeValue;
          } else if (c == '>') {
            endTag();
          } else if (nameChar(c)) {
            attr = std::string(1, char(std::tolower(static_cast<unsigned char>(c))));
            mode = Mode::kAttrName;
          }
          break;
        case Mode::kBeforeValue:
          if (c == '"') {
            mode = Mode::kDQ;
          } else if (c == '\'') {
            mode = Mode::kSQ;
          } else if (!space(c)) {
            mode = Mode::kUnq;
          }
          break;
        case Mode::kDQ:
          if (c == '"') mode = Mode::kInTag;
          break;
        case Mode::kSQ:
          if (c == '\'') mode = Mode::kInTag;
          break;
        case Mode::kUnq:
          if (space(c)) mode = Mode::kInTag;
          else if (c == '>') endTag();
          break;
        // Inside a style element only its own end tag is markup, in any letter case. The index
        // moves onto the slash and the loop's step passes it, so the name is read again as a
        // closing tag. The tag is cleared only after it was used in the comparison.
        case Mode::kRaw:
          if (c == '<' && startsWithFold(s, i, "</" + tag)) {
            i += 1;
            closing = true;
            tag.clear();
            mode = Mode::kTagName;
          }
          break;
      }
    }
  }

  // Called while parsing, once for each printed value, so a forbidden place is reported even if
  // that branch would not run. Attribute names were folded to lower case by feed(), so plain
  // comparisons suffice; any name that begins with "on" counts as an event handler. Comments and
  // declarations are refused too, through the default case.
  Ctx context() const {
    switch (mode) {
      case Mode::kText: return Ctx::kText;
      case Mode::kDQ:
      case Mode::kSQ:
        if (attr.rfind("on", 0) == 0) fault("values in event handlers are not allowed");
        if (attr == "style") return Ctx::kAttrStyle;
        if (attr == "src" || attr == "href") return Ctx::kAttrUrl;
        return Ctx::kAttrText;
      case Mode::kRaw:
        if (tag == "style") return Ctx::kStyle;
        fault("values inside <" + tag + "> are not allowed");
      default: fault("a value inside a tag must stand in a quoted attribute value");
    }
  }
};

}  // namespace

// ---- parse tree ------------------------------------------------------------

struct Expr {
  // The operation decides which fields count: path for the current value and the root, literal for
  // a quoted text, args for index and not. A default Expr has an empty path and so means the
  // current value itself.
  enum class Op { kDot, kRoot, kLiteral, kIndex, kNot };
  Op op = Op::kDot;
  std::vector<std::string> path;
  std::string literal;
  std::vector<Expr> args;
};

// For an {{if}}, body and alt are the two branches; for a {{range}}, alt is what runs on an empty
// list. The place of a printed value is set by the parser and merely read when running.
struct Node {
  enum class Type { kText, kOut, kIf, kRange, kCall };
  Type type = Type::kText;
  std::string text;  // literal markup, or the called template's name
  Expr expr;
  Ctx ctx = Ctx::kText;
  std::vector<Node> body, alt;
};

struct TemplateSet::Defs {
  std::map<std::string, std::vector<Node>, std::less<>> byName;
};

namespace {

// Splits at spaces only; a quoted text stays one word and keeps its quotes, which later tell a
// literal from a path. So template "row" .Item gives three words. There is no escape for a quote
// inside quotes.
std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    if (i >= s.size()) break;
    std::size_t j = i;
    if (s[i] == '"') {
      j = s.find('"', i + 1);
      if (j == std::string_view::npos) fault("unclosed quote in {{" + std::string(s) + "}}");
      ++j;
    } else {
      while (j < s.size() && s[j] != ' ') ++j;
    }
    out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Expects a word that is not empty, as words() yields. For "$.Shop.Name" the dollar sign selects
// the root, then each round strips one dot and takes the part up to the next, giving the path
// Shop, Name. Bare numbers are not accepted, so a list position has to come from a field.
Expr term(const std::string& w) {
  Expr e;
  if (w.size() >= 2 && w.front() == '"' && w.back() == '"') {
    e.op = Expr::Op::kLiteral;
    e.literal = w.substr(1, w.size() - 2);
    return e;
  }
  std::string_view rest = w;
  if (rest.front() == '$') {
    e.op = Expr::Op::kRoot;
    rest.remove_prefix(1);
    if (rest.empty()) return e;
  } else if (rest.front() != '.') {
    fault("unknown word \"" + w + "\"");
  }
  if (rest == ".") return e;
  while (!rest.empty()) {
    if (rest.front() != '.') fault("bad field path \"" + w + "\"");
    rest.remove_prefix(1);
    std::size_t end = rest.find('.');
    std::string part(rest.substr(0, end));
    if (part.empty()) fault("bad field path \"" + w + "\"");
    e.path.push_back(part);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  return e;
}

// Reads the value that starts at word number from: 0 for a printed value, 1 after if or range, 2
// after a template name. Arguments are single terms, so index and not cannot be nested in each
// other.
Expr pipeline(const std::vector<std::string>& ws, std::size_t from) {
  if (from >= ws.size()) fault("missing value");
  const std::string& head = ws[from];
  if (head == "index" || head == "not") {
    Expr e;
    e.op = head == "index" ? Expr::Op::kIndex : Expr::Op::kNot;
    for (std::size_t i = from + 1; i < ws.size(); ++i) e.args.push_back(term(ws[i]));
    if (e.op == Expr::Op::kIndex ? e.args.size() < 2 : e.args.size() != 1) fault("wrong number of arguments to " + head);
    return e;
  }
  if (ws.size() - from != 1) fault("one value expected, got \"" + head + " …\"");
  return term(head);
}

// Reads the source once from front to back. It holds only a view, so the text must outlive the
// parser, while the nodes own copies of their strings.
class Parser {
 public:
  explicit Parser(std::string_view src) : src_(src) {}

  TemplateSet::Defs run() {
    TemplateSet::Defs defs;
    while (true) {
      std::string action;
      std::string lit = next(action);
      Html top;
      // The text is still fed to a reader, so a script element or a malformed tag is refused here
      // too.
      top.feed(lit);  // text between definitions is not printed
      if (!more_) break;
      auto ws = words(action);
      if (ws.size() != 2 || ws[0] != "define") fault("only definitions may stand at the top: {{" + action + "}}");
      std::string name = unquote(ws[1]);
      Html h;
      std::string end;
      auto body = list(h, end);
      if (end != "end") fault("{{else}} without {{if}} in \"" + name + "\"");
      // Together with the rule that a call stands in element text, this means a call leaves the
      // caller's markup state unchanged, so the parser need not look into the called template.
      if (!(h == Html{})) fault("template \"" + name + "\" ends inside a tag");
      if (!defs.byName.emplace(name, std::move(body)).second) fault("template \"" + name + "\" defined twice");
    }
    return defs;
  }

 private:
  static std::string unquote(const std::string& w) {
    if (w.size() < 2 || w.front() != '"' || w.back() != '"') fault("a quoted name expected, got " + w);
    return w.substr(1, w.size() - 2);
  }

  // The literal text up to the next action, and that action's words.
  std::string next(std::string& action) {
    std::size_t open = src_.find("{{", pos_);
    if (open == std::string_view::npos) {
      std::string lit(src_.substr(pos_));
      pos_ = src_.size();
      more_ = false;
      return lit;
    }
    // The first closing pair ends the action, even within quotes, so a quoted text cannot contain
    // one.
    std::size_t close = src_.find("}}", open + 2);
    if (close == std::string_view::npos) fault("unclosed {{");
    std::string lit(src_.substr(pos_, open - pos_));
    std::string_view a = src_.substr(open + 2, close - open - 2);
    while (!a.empty() && a.front() == ' ') a.remove_prefix(1);
    while (!a.empty() && a.back() == ' ') a.remove_suffix(1);
    action = std::string(a);
    pos_ = close + 2;
    more_ = true;
    return lit;
  }

  // Nodes up to {{end}} or {{else}}, which is reported in `end`.
  std::vector<Node> list(Html& h, std::string& end) {
    std::vector<Node> out;
    while (true) {
      std::string action;
      std::string lit = next(action);
      if (!lit.empty()) {
        h.feed(lit);
        out.push_back(Node{Node::Type::kText, std::move(lit), {}, Ctx::kText, {}, {}});
      }
      // The source ran out inside a definition or block; action was not filled in that case.
      if (!more_) fault("missing {{end}}");
      auto ws = words(action);
      if (ws.empty()) fault("empty {{}}");
      if (ws[0] == "end" || ws[0] == "else") {
        if (ws.size() != 1) fault("{{" + action + "}} takes nothing");
        end = ws[0];
        return out;
      }
      Node n;
      if (ws[0] == "if" || ws[0] == "range") {
        n.type = ws[0] == "if" ? Node::Type::kIf : Node::Type::kRange;
        n.expr = pipeline(ws, 1);
        // Both branches are read from this same state. With {{else}} they may end elsewhere than
        // they began, provided they agree, and reading goes on from there; without it the skipped
        // branch counts as one that changes nothing.
        const Html start = h;
        std::string e;
        n.body = list(h, e);
        if (e == "else") {
          Html other = start;
          std::string e2;
          n.alt = list(other, e2);
          if (e2 != "end") fault("two {{else}} in one {{" + ws[0] + "}}");
          if (!(other == h)) fault("the branches of {{" + action + "}} end in different places of the markup");
        } else if (!(h == start)) {
          fault("{{" + action + "}} ends in a different place of the markup than it starts");
        }
        // A range body may run many times or not at all, so agreement with its {{else}} is not
        // enough: it must also end where it started.
        if (n.type == Node::Type::kRange && !(h == start))
          fault("{{" + action + "}} ends in a different place of the markup than it starts");
      } else if (ws[0] == "template") {
        if (ws.size() < 2) fault("{{template}} needs a name");
        if (!(h == Html{})) fault("{{template}} must stand in element text");
        n.type = Node::Type::kCall;
        // The name is looked up only when the call runs, so a template may be defined after its
        // use. Without a value the default Expr passes on the current one.
        n.text = unquote(ws[1]);
        if (ws.size() > 2) n.expr = pipeline(ws, 2);
      } else if (ws[0] == "define") {
        fault("{{define}} inside a definition");
      } else {
        n.type = Node::Type::kOut;
        n.expr = pipeline(ws, 0);
        n.ctx = h.context();
      }
      out.push_back(std::move(n));
    }
  }

  std::string_view src_;
  std::size_t pos_ = 0;
  bool more_ = true;
};

// ---- execution -------------------------------------------------------------

const Value kNullValue;

// Returns a copy, but lists and maps are held by shared pointers, so their contents are not
// copied. What is missing yields null rather than a fault.
Value eval(const Expr& e, const Value& dot, const Value& root) {
  switch (e.op) {
    case Expr::Op::kLiteral: return Value(e.literal);
    case Expr::Op::kNot: return Value(!eval(e.args[0], dot, root).truthy());
    case Expr::Op::kIndex: {
      Value v = eval(e.args[0], dot, root);
      for (std::size_t i = 1; i < e.args.size(); ++i) {
        Value k = eval(e.args[i], dot, root);
        // A number picks a list position, counted from 0; a negative one or one past the end gives
        // null, so position 3 of a three-element list is null. Further arguments apply to the
        // result so far, from left to right.
        if (k.kind() == Value::Kind::kInt) {
          const auto& l = v.list();
          v = k.number() >= 0 && std::size_t(k.number()) < l.size() ? l[std::size_t(k.number())] : Value();
        } else {
          v = v.member(k.text());
        }
      }
      return v;
    }
    case Expr::Op::kDot:
    case Expr::Op::kRoot: {
      const Value* v = e.op == Expr::Op::kDot ? &dot : &root;
      for (const auto& p : e.path) v = &v->member(p);
      return *v;
    }
  }
  return Value();
}

void put(std::string& out, const Value& v, Ctx ctx) {
  using K = Value::Kind;
  switch (ctx) {
    case Ctx::kStyle:
      // This text goes out unescaped, so its kind is the condition for printing it, and the check
      // below keeps it from ending the element early in any letter case.
      if (v.kind() != K::kCss) fault("only a trusted style sheet may stand inside <style>");
      if (lower(v.text()).find("</style") != std::string::npos) fault("a style sheet may not close its element");
      out += v.text();
      return;
    case Ctx::kAttrStyle:
      if (v.kind() != K::kInt) fault("only a number may stand in a style attribute");
      out += std::to_string(v.number());
      return;
    // A checked URL is still HTML-escaped, because it stands in a quoted attribute.
    case Ctx::kAttrUrl:
      // A URL the caller did not check is replaced, never followed.
      out += v.kind() == K::kUrl ? EscapeHTML(v.text()) : std::string("about:invalid");
      return;
    case Ctx::kText:
    case Ctx::kAttrText:
      switch (v.kind()) {
        case K::kNull: return;
        case K::kBool: out += v.number() ? "true" : "false"; return;
        case K::kInt: out += std::to_string(v.number()); return;
        case K::kText:
        case K::kCss:
        case K::kUrl: out += EscapeHTML(v.text()); return;
        case K::kList:
        case K::kMap: fault("a list or record cannot be printed");
      }
  }
}

void run(const TemplateSet::Defs& defs, const std::vector<Node>& nodes, const Value& dot, const Value& root,
         std::string& out, int depth) {
  // Only template calls raise the depth, not nested blocks. Execute starts at 0, so 50 calls
  // within each other run and the 51st faults, which stops a template that keeps calling itself.
  if (depth > 50) fault("templates call each other too deeply");
  for (const Node& n : nodes) {
    switch (n.type) {
      case Node::Type::kText: out += n.text; break;
      case Node::Type::kOut: put(out, eval(n.expr, dot, root), n.ctx); break;
      case Node::Type::kIf:
        if (eval(n.expr, dot, root).truthy()) run(defs, n.body, dot, root, out, depth);
        else run(defs, n.alt, dot, root, out, depth);
        break;
      case Node::Type::kRange: {
        Value v = eval(n.expr, dot, root);
        // Null passes as an empty list and leads to the {{else}} branch, so a missing field is no
        // fault, whereas a text or a map is.
        if (v.kind() != Value::Kind::kList && v.kind() != Value::Kind::kNull) fault("range over a value that is no list");
        if (v.list().empty()) run(defs, n.alt, dot, root, out, depth);
        for (const Value& item : v.list()) run(defs, n.body, item, root, out, depth);
        break;
      }
      case Node::Type::kCall: {
        auto it = defs.byName.find(n.text);
        if (it == defs.byName.end()) fault("no template \"" + n.text + "\"");
        Value arg = eval(n.expr, dot, root);
        // The argument becomes the current value, but the root stays the one given to Execute.
        run(defs, it->second, arg, root, out, depth + 1);
        break;
      }
    }
  }
}

}  // namespace

TemplateSet TemplateSet::Parse(std::string_view text) {
  TemplateSet s;
  s.defs_ = std::make_shared<const Defs>(Parser(text).run());
  return s;
}

// A set that was never parsed holds no definitions and answers false, so Execute faults on it
// before it touches the pointer.
bool TemplateSet::has(std::string_view name) const { return defs_ && defs_->byName.count(name) > 0; }

std::string TemplateSet::Execute(std::string_view name, const Value& root) const {
  if (!has(name)) fault("no template \"" + std::string(name) + "\"");
  std::string out;
  run(*defs_, defs_->byName.find(name)->second, root, root, out, 0);
  return out;
}

}  // namespace zlm::print
