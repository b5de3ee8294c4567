/*
 * Provides two file trees: one that shows part of another tree under shortened names, and one held
 * in memory. The first stores no files and forwards each call with its prefix put in front; the
 * second keeps a vector sorted by path, which both its lookups and its listing order rely on.
 */
#include "core/embed.h"

#include <algorithm>
#include <cstring>

namespace zlm::core {
namespace {

class SubTree : public FileTree {
 public:
  SubTree(const FileTree& t, std::string p) : t_(t), p_(std::move(p)) {}
  std::optional<std::string_view> read(std::string_view path) const override {
    return t_.read(p_ + std::string(path));
  }
  std::vector<std::string> list(std::string_view dir) const override {
    auto all = t_.list(p_ + std::string(dir));
    // Each name starts with p_, because the listing was asked for below it: with "web/",
    // "web/index.html" becomes "index.html".
    for (auto& n : all) n.erase(0, p_.size());
    return all;
  }

 private:
  // A reference, so the underlying tree must outlive this one.
  const FileTree& t_;
  std::string p_;
};

}  // namespace

std::unique_ptr<FileTree> SubTreeOf(const FileTree& tree, std::string prefix) {
  return std::make_unique<SubTree>(tree, std::move(prefix));
}

void MemoryTree::put(std::string path, std::string data) {
  auto it = std::lower_bound(files_.begin(), files_.end(), path,
                             [](const auto& e, const std::string& p) { return e.first < p; });
  // Inserting at the lower bound keeps the vector sorted; an existing path has its data replaced.
  if (it != files_.end() && it->first == path) it->second = std::move(data);
  else files_.emplace(it, std::move(path), std::move(data));
}

std::optional<std::string_view> MemoryTree::read(std::string_view path) const {
  auto it = std::lower_bound(files_.begin(), files_.end(), path,
                             [](const auto& e, std::string_view p) { return e.first < p; });
  if (it == files_.end() || it->first != path) return std::nullopt;
  return std::string_view(it->second);
}

std::vector<std::string> MemoryTree::list(std::string_view dir) const {
  std::vector<std::string> out;
  for (const auto& [n, _] : files_)
    if (std::string_view(n).substr(0, dir.size()) == dir) out.push_back(n);
  return out;
}

}  // namespace zlm::core
