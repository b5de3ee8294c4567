// The tree of files built into the program. Compiled into the generated
// embedded-files library, which holds the table it searches.
#include <algorithm>

#include "core/embed.h"

namespace zlm::core {
namespace {

// Searches the built-in table through a sorted index of pointers, so the table itself may stand in
// any order and is never copied.
class EmbeddedTree : public FileTree {
 public:
  EmbeddedTree() {
    for (std::size_t i = 0; i < detail::kEmbeddedCount; ++i) index_.push_back(&detail::kEmbedded[i]);
    std::sort(index_.begin(), index_.end(), [](auto* a, auto* b) {
      return std::string_view(a->name) < std::string_view(b->name);
    });
  }
  std::optional<std::string_view> read(std::string_view path) const override {
    auto it = std::lower_bound(index_.begin(), index_.end(), path,
                               [](const detail::EmbeddedEntry* e, std::string_view p) {
                                 return std::string_view(e->name) < p;
                               });
    if (it == index_.end() || std::string_view((*it)->name) != path) return std::nullopt;
    // The length comes from the two pointers, so zero bytes inside a file do not cut it short.
    return std::string_view((*it)->begin, static_cast<std::size_t>((*it)->end - (*it)->begin));
  }
  std::vector<std::string> list(std::string_view dir) const override {
    std::vector<std::string> out;
    auto it = std::lower_bound(index_.begin(), index_.end(), dir,
                               [](const detail::EmbeddedEntry* e, std::string_view p) {
                                 return std::string_view(e->name) < p;
                               });
    // Names that share a prefix stand together in sorted order, so the walk starts at the first
    // candidate and may stop at the first mismatch. An empty dir matches every name.
    for (; it != index_.end(); ++it) {
      std::string_view n = (*it)->name;
      if (n.substr(0, dir.size()) != dir) break;
      out.emplace_back(n);
    }
    return out;
  }

 private:
  std::vector<const detail::EmbeddedEntry*> index_;
};

}  // namespace

const FileTree& Embedded() {
  // Built on the first call, with the language making sure that concurrent first calls construct
  // it once.
  static EmbeddedTree tree;
  return tree;
}

}  // namespace zlm::core
