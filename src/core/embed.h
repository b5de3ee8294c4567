#pragma once
// Files built into the program (the web application, masks, editions, bill
// templates, tables), read through one file-tree interface.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zlm::core {

class FileTree {
 public:
  virtual ~FileTree() = default;
  // The bytes of the file at path ("web/index.html"), or nothing.
  virtual std::optional<std::string_view> read(std::string_view path) const = 0;
  // Every file path below dir ("web/"), sorted.
  virtual std::vector<std::string> list(std::string_view dir) const = 0;
};

// The tree built into this program.
const FileTree& Embedded();

// The part of a tree below prefix, with the prefix taken off the names.
std::unique_ptr<FileTree> SubTreeOf(const FileTree& tree, std::string prefix);

// A tree held in memory, for tests.
class MemoryTree : public FileTree {
 public:
  void put(std::string path, std::string data);
  std::optional<std::string_view> read(std::string_view path) const override;
  std::vector<std::string> list(std::string_view dir) const override;

 private:
  std::vector<std::pair<std::string, std::string>> files_;
};

namespace detail {
struct EmbeddedEntry {
  const char* name;
  const char* begin;
  const char* end;
};
extern const EmbeddedEntry kEmbedded[];
extern const std::size_t kEmbeddedCount;
}  // namespace detail

}  // namespace zlm::core
