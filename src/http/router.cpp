/*
 * Turns URL patterns into a per-method tree of path segments and answers requests by walking it.
 * Registering parses a pattern, compares it with the routes already held and only then links it
 * into the tree, so conflicts surface at startup and lookups need no ranking. Serving first
 * redirects unclean paths, then looks up the route, then tries the path with a slash added, and
 * ends in a handler call, a redirect, 405 or 404. No lock is taken anywhere here, so registration
 * must be over before several threads serve.
 */
#include "http/router.h"

#include <algorithm>
#include <any>
#include <map>
#include <stdexcept>

#include "core/fmt.h"

namespace zlm::http {

std::string CleanPath(std::string_view p) {
  if (p.empty()) return "/";
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && p[i] == '/') ++i;
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view part = p.substr(i, j - i);
    i = j;
    // Empty pieces come from doubled or trailing slashes; the trailing one is restored at the end
    // from p's last character.
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." above the root is dropped: "/../a" becomes "/a".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (auto part : parts) {
    out += '/';
    out += part;
  }
  if (out.empty()) return "/";
  // Only a literal final slash counts: "/a/b/" keeps it, while "/a/b/." becomes "/a/b".
  if (p.back() == '/') out += '/';
  return out;
}

namespace {

enum class Kind { kLit, kWild, kMulti, kDollar };

struct Seg {
  Kind kind;
  std::string text;  // literal text, or the wildcard's name
};

struct Route {
  std::string pattern;
  std::string method;
  std::vector<Seg> segs;
  Handler h;
  std::any tag;
};

// A node stands for the path read so far. leaf is the route ending exactly here; multi and dollar
// are routes whose last segment would follow this node, so both need at least a further slash in
// the path.
struct Node {
  std::map<std::string, std::unique_ptr<Node>, std::less<>> lit;
  std::unique_ptr<Node> wild;
  Route* multi = nullptr;
  Route* dollar = nullptr;
  Route* leaf = nullptr;
};

// One segment of a request path; ts marks the empty segment after a
// trailing slash.
struct PathSeg {
  std::string_view raw;
  std::size_t offset;  // where raw begins in the path
  bool ts = false;
};

// Expects p to begin with "/", since reading starts at 1 and substr throws on an empty view.
// "/a/b/" gives "a" at 1, "b" at 3 and an empty ts segment at 5; "/" gives just the ts segment.
// The first empty piece ends the list.
std::vector<PathSeg> splitPath(std::string_view p) {
  std::vector<PathSeg> out;
  std::size_t i = 1;
  while (true) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    PathSeg s{p.substr(i, j - i), i};
    if (s.raw.empty()) {
      s.ts = true;
      out.push_back(s);
      break;
    }
    out.push_back(s);
    if (j == p.size()) break;
    i = j + 1;
  }
  return out;
}

bool validName(std::string_view n) {
  if (n.empty()) return false;
  for (std::size_t i = 0; i < n.size(); ++i) {
    char c = n[i];
    bool ok = c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

[[noreturn]] void bad(std::string_view pattern, std::string_view why) {
  throw std::logic_error(core::Format("parsing %q: %s", pattern, why));
}

// Without a blank the method stays empty, which means any method. "GET /a/{id}/" becomes method
// GET and the segments literal "a", wildcard "id" and a nameless multi. At least one segment
// results, which later calls to segs.back() rely on.
Route parsePattern(std::string_view pattern) {
  Route r;
  r.pattern = std::string(pattern);
  std::string_view rest = pattern;
  auto sp = rest.find_first_of(" \t");
  if (sp != std::string_view::npos) {
    r.method = std::string(rest.substr(0, sp));
    rest = rest.substr(sp);
    while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t')) rest.remove_prefix(1);
    for (char c : r.method)
      if (!(c >= 'A' && c <= 'Z') && c != '-' && c != '_') bad(pattern, "bad method");
  }
  if (rest.empty() || rest[0] != '/') bad(pattern, "host patterns are not supported");
  std::vector<std::string> names;
  std::size_t i = 1;
  while (true) {
    std::size_t j = rest.find('/', i);
    bool last = j == std::string_view::npos;
    if (last) j = rest.size();
    std::string_view piece = rest.substr(i, j - i);
    // Only a trailing slash may leave an empty piece; it becomes a nameless multi that takes the
    // whole subtree.
    if (piece.empty()) {
      if (!last) bad(pattern, "empty segment");
      r.segs.push_back({Kind::kMulti, ""});
      break;
    }
    if (piece == "{$}") {
      if (!last) bad(pattern, "{$} not at end");
      r.segs.push_back({Kind::kDollar, ""});
      break;
    }
    if (piece.front() == '{') {
      // A lone "{" fails here too, so the size() - 2 below cannot wrap around.
      if (piece.back() != '}') bad(pattern, "bad wildcard segment");
      std::string_view name = piece.substr(1, piece.size() - 2);
      Kind k = Kind::kWild;
      // "{...}" does not pass this length test; its name stays "..." and is refused as a bad
      // wildcard name.
      if (name.size() > 3 && name.substr(name.size() - 3) == "...") {
        if (!last) bad(pattern, "{...} wildcard not at end");
        name.remove_suffix(3);
        k = Kind::kMulti;
      }
      if (!validName(name)) bad(pattern, "bad wildcard name");
      if (std::find(names.begin(), names.end(), name) != names.end()) bad(pattern, "duplicate wildcard name");
      names.emplace_back(name);
      r.segs.push_back({k, std::string(name)});
    } else {
      if (piece.find('{') != std::string_view::npos || piece.find('}') != std::string_view::npos)
        bad(pattern, "bad wildcard segment");
      // Literals are stored unescaped because walk unescapes each request segment before looking
      // it up.
      auto lit = Unescape(piece, false);
      if (!lit) bad(pattern, "bad escape");
      r.segs.push_back({Kind::kLit, *lit});
    }
    if (last) break;
    i = j + 1;
  }
  return r;
}

// How the requests matched by a first pattern relate to those matched by a second.
enum class Rel { kEquivalent, kDisjoint, kOverlaps, kMoreGeneral, kMoreSpecific };

Rel inverse(Rel r) {
  if (r == Rel::kMoreGeneral) return Rel::kMoreSpecific;
  if (r == Rel::kMoreSpecific) return Rel::kMoreGeneral;
  return r;
}

// Joins the verdicts on two independent parts. One disjoint part makes the whole disjoint; more
// specific in one part and more general in the other is an overlap that neither side wins.
Rel combine(Rel r1, Rel r2) {
  switch (r1) {
    case Rel::kEquivalent: return r2;
    case Rel::kDisjoint: return Rel::kDisjoint;
    case Rel::kOverlaps: return r2 == Rel::kDisjoint ? Rel::kDisjoint : Rel::kOverlaps;
    default:
      if (r2 == Rel::kEquivalent) return r1;
      if (r2 == inverse(r1)) return Rel::kOverlaps;
      return r2;
  }
}

// Never sees a multi, as comparePaths stops before one. "{$}" matches only the empty end of a
// path, so it shares nothing with a literal or a plain wildcard.
Rel compareSegs(const Seg& a, const Seg& b) {
  if (a.kind == Kind::kDollar || b.kind == Kind::kDollar)
    return a.kind == b.kind ? Rel::kEquivalent : Rel::kDisjoint;
  if (a.kind == Kind::kLit && b.kind == Kind::kLit) return a.text == b.text ? Rel::kEquivalent : Rel::kDisjoint;
  if (a.kind == Kind::kLit) return Rel::kMoreSpecific;
  if (b.kind == Kind::kLit) return Rel::kMoreGeneral;
  return Rel::kEquivalent;
}

// "/a/{x}" against "/{y}/b" is more specific, then more general, hence an overlap: both match
// "/a/b".
Rel comparePaths(const Route& p1, const Route& p2) {
  Rel rel = Rel::kEquivalent;
  std::size_t i = 0, n1 = p1.segs.size(), n2 = p2.segs.size();
  for (; i < n1 && i < n2; ++i) {
    const Seg &a = p1.segs[i], &b = p2.segs[i];
    if (a.kind == Kind::kMulti || b.kind == Kind::kMulti) break;
    rel = combine(rel, compareSegs(a, b));
    if (rel == Rel::kDisjoint) return rel;
  }
  if (i == n1 && i == n2) return rel;
  // One pattern ended before any multi was met at a shared position. "/a" and "/a/" are disjoint
  // this way, since the multi needs the slash.
  if (i == n1 || i == n2) return Rel::kDisjoint;
  // The loop stopped at a multi, so at least one side has one here, and it covers whatever the
  // other side still lists.
  bool m1 = p1.segs[i].kind == Kind::kMulti, m2 = p2.segs[i].kind == Kind::kMulti;
  if (m1 && m2) return rel;
  return combine(rel, m1 ? Rel::kMoreGeneral : Rel::kMoreSpecific);
}

Rel compareMethods(const Route& p1, const Route& p2) {
  if (p1.method == p2.method) return Rel::kEquivalent;
  if (p1.method.empty()) return Rel::kMoreGeneral;
  if (p2.method.empty()) return Rel::kMoreSpecific;
  // GET counts as the wider method because find lets GET routes answer HEAD.
  if (p1.method == "GET" && p2.method == "HEAD") return Rel::kMoreGeneral;
  if (p2.method == "GET" && p1.method == "HEAD") return Rel::kMoreSpecific;
  return Rel::kDisjoint;
}

}  // namespace

struct Router::Impl {
  // Owns the routes. Nodes hold plain pointers to them, which stay valid as the vector grows
  // because each Route sits in its own allocation.
  std::vector<std::unique_ptr<Route>> routes;
  std::map<std::string, Node, std::less<>> trees;  // by method; "" for any method

  // Depth first with backtracking: literal, then wildcard, then multi. With "/a/b" and "/{x}/c"
  // registered, "/a/c" enters literal "a", finds no "c", returns and matches through x = "a". A
  // failed walk leaves vals as it found it.
  const Route* walk(const Node* n, std::string_view path, const std::vector<PathSeg>& ps, std::size_t i,
                    std::vector<std::string>& vals) const {
    if (!n) return nullptr;
    // A path that ends without a slash can match only a leaf, so "/a" does not reach the subtree
    // pattern "/a/"; serve handles that with a redirect.
    if (i == ps.size()) return n->leaf;
    const PathSeg& s = ps[i];
    if (s.ts) {
      if (n->dollar) return n->dollar;
    } else {
      auto v = Unescape(s.raw, false);
      // A segment that cannot be unescaped is matched as it was sent.
      std::string seg = v ? *v : std::string(s.raw);
      auto it = n->lit.find(seg);
      if (it != n->lit.end())
        if (auto r = walk(it->second.get(), path, ps, i + 1, vals)) return r;
      if (n->wild) {
        vals.push_back(seg);
        if (auto r = walk(n->wild.get(), path, ps, i + 1, vals)) return r;
        vals.pop_back();
      }
    }
    if (n->multi) {
      // The multi takes the rest of the path, slashes included: "/f/{rest...}" on "/f/a/b" yields
      // "a/b". After a trailing slash the rest is empty.
      auto v = Unescape(path.substr(s.offset), false);
      vals.push_back(v ? *v : std::string(path.substr(s.offset)));
      return n->multi;
    }
    return nullptr;
  }

  // Taking the first tree that matches is enough: handle refuses pairs such as "GET /" with "/a",
  // where a later tree would hold the more specific path.
  const Route* find(std::string_view method, std::string_view path, std::vector<std::string>& vals) const {
    auto ps = splitPath(path);
    auto tryMethod = [&](std::string_view m) -> const Route* {
      auto it = trees.find(m);
      if (it == trees.end()) return nullptr;
      vals.clear();
      return walk(&it->second, path, ps, 0, vals);
    };
    if (auto r = tryMethod(method)) return r;
    if (method == "HEAD")
      if (auto r = tryMethod("GET")) return r;
    if (!method.empty())
      if (auto r = tryMethod("")) return r;
    return nullptr;
  }

  std::vector<std::string> allowed(std::string_view path) const {
    std::vector<std::string> out;
    auto ps = splitPath(path);
    std::vector<std::string> vals;
    for (const auto& [m, tree] : trees) {
      // serve asks only after find has failed, and find has by then tried the any-method tree.
      if (m.empty()) continue;
      vals.clear();
      if (walk(&tree, path, ps, 0, vals)) {
        out.push_back(m);
        if (m == "GET") out.push_back("HEAD");
      }
    }
    std::sort(out.begin(), out.end());
    // HEAD appears twice when both a GET and a HEAD route match the path.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }
};

Router::Router() : impl_(std::make_unique<Impl>()) {}
Router::~Router() = default;

// Parsing and the conflict check both come before the tree is touched, so a refused pattern leaves
// the table unchanged.
void Router::handle(std::string_view pattern, Handler handler, std::any route) {
  auto r = std::make_unique<Route>(parsePattern(pattern));
  r->h = std::move(handler);
  r->tag = std::move(route);
  for (const auto& o : impl_->routes) {
    // Disjoint routes, or one strictly more specific than the other, may live together. "GET /"
    // against "/a" has the narrower method but the wider path, so it is refused.
    Rel rel = combine(compareMethods(*r, *o), comparePaths(*r, *o));
    if (rel == Rel::kEquivalent || rel == Rel::kOverlaps)
      throw std::logic_error(core::Format("pattern %q conflicts with pattern %q", r->pattern, o->pattern));
  }
  Node* n = &impl_->trees[r->method];
  for (const Seg& s : r->segs) {
    switch (s.kind) {
      case Kind::kLit: {
        auto& c = n->lit[s.text];
        if (!c) c = std::make_unique<Node>();
        n = c.get();
        break;
      }
      case Kind::kWild:
        if (!n->wild) n->wild = std::make_unique<Node>();
        n = n->wild.get();
        break;
      case Kind::kMulti: n->multi = r.get(); break;
      case Kind::kDollar: n->dollar = r.get(); break;
    }
  }
  // A multi or "{$}" was already recorded on the node before it; setting leaf as well would make
  // "/a/" match "/a".
  Kind lastKind = r->segs.back().kind;
  if (lastKind == Kind::kLit || lastKind == Kind::kWild) n->leaf = r.get();
  impl_->routes.push_back(std::move(r));
}

namespace {

void setMatch(Request& req, const Route& r, const std::vector<std::string>& vals) {
  req.pattern = r.pattern;
  req.route = r.tag;
  req.pathValues.clear();
  std::size_t k = 0;
  // vals holds one value per wildcard in pattern order. A nameless multi uses up its value but
  // adds no path value.
  for (const Seg& s : r.segs)
    if ((s.kind == Kind::kWild || s.kind == Kind::kMulti) && k < vals.size()) {
      if (!s.text.empty()) req.pathValues.emplace_back(s.text, vals[k]);
      ++k;
    }
}

// Whether route matched path without a multi wildcard swallowing a longer path
// (Go's test before it tries the path with a slash added).
bool exactMatch(const Route* r, std::string_view path) {
  if (!r) return false;
  if (r->segs.back().kind != Kind::kMulti) return true;
  if (path.empty() || path.back() != '/') return false;
  // Pattern "/a/" has two segments and path "/a/" two slashes, so it is exact; "/a/b/" has three
  // slashes and was swallowed.
  return r->segs.size() == static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

void redirect(Request& req, ResponseWriter& w, const std::string& to) {
  std::string loc = to;
  if (!req.query.empty()) loc += "?" + req.query;
  w.header().set("Location", loc);
  w.header().set("Content-Type", "text/html; charset=utf-8");
  w.writeHeader(301);
  if (req.method == "GET") w.write("<a href=\"" + loc + "\">Moved Permanently</a>.\n\n");
}

}  // namespace

// Looks the path up as it stands, with no cleaning or redirect; on false the request is left
// unchanged.
bool Router::match(Request& req) const {
  std::vector<std::string> vals;
  const Route* r = impl_->find(req.method, req.rawPath, vals);
  if (!r) return false;
  setMatch(req, *r, vals);
  return true;
}

void Router::serve(Request& req, ResponseWriter& w) const { serve(req, w, nullptr); }

void Router::serve(Request& req, ResponseWriter& w, const Handler& dispatch) const {
  // A path without its leading slash ("api/users") is sent to its clean
  // form, never served: the layers before the router (sign-in among them)
  // look only at paths that begin with "/".
  std::string clean = CleanPath(req.rawPath.empty() || req.rawPath[0] != '/' ? "/" + req.rawPath : req.rawPath);
  // CONNECT keeps an unclean path if it begins with "/". Past this point rawPath is never empty
  // and starts with "/", as the lookup and back() below need.
  if (clean != req.rawPath && (req.method != "CONNECT" || req.rawPath.empty() || req.rawPath[0] != '/'))
    return redirect(req, w, clean);
  std::vector<std::string> vals;
  const Route* r = impl_->find(req.method, req.rawPath, vals);
  // With "/" and "/a/" registered, "/a" falls to "/", which is not exact; "/a/" is, so the client
  // is redirected there instead of being served by "/".
  if (!exactMatch(r, req.rawPath) && req.rawPath.back() != '/') {
    std::string withSlash = req.rawPath + "/";
    std::vector<std::string> v2;
    const Route* r2 = impl_->find(req.method, withSlash, v2);
    if (exactMatch(r2, withSlash)) return redirect(req, w, withSlash);
  }
  if (r) {
    setMatch(req, *r, vals);
    // An empty dispatch, as the two-argument serve passes, selects the registered handler.
    const Handler& h = dispatch ? dispatch : r->h;
    h(req, w);
    return;
  }
  auto allow = impl_->allowed(req.rawPath);
  w.header().set("Content-Type", "text/plain; charset=utf-8");
  w.header().set("X-Content-Type-Options", "nosniff");
  if (!allow.empty()) {
    std::string list;
    for (const auto& m : allow) list += (list.empty() ? "" : ", ") + m;
    w.header().set("Allow", list);
    w.writeHeader(405);
    w.write("Method Not Allowed\n");
    return;
  }
  w.writeHeader(404);
  w.write("404 page not found\n");
}

Handler Router::handler() const {
  return [this](Request& r, ResponseWriter& w) { serve(r, w); };
}

}  // namespace zlm::http
