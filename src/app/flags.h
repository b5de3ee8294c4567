#pragma once
// The command line, read the way Go's flag package reads it: one or two
// dashes, "-name=value" or "-name value", a boolean only as "-name" or
// "-name=false", reading stops at the first argument that is not a flag
// or after "--".
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zlm::app {

class FlagSet {
 public:
  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  void text(std::string name, std::string* target, std::string def, std::string usage);
  void boolean(std::string name, bool* target, bool def, std::string usage);

  // The outcome of reading: ok, help asked (-h or -help), or an error whose
  // message has been written to err together with the flag list.
  enum class Result { Ok, Help, Error };
  Result parse(const std::vector<std::string>& args, std::string& err);

  // "Usage of <program>:" and every flag in name order with its help text.
  std::string usage() const;
  // The arguments left after the flags.
  const std::vector<std::string>& rest() const { return rest_; }

 private:
  struct Flag {
    bool isBool = false;
    std::string usage;
    std::string def;
    std::function<bool(const std::string&)> set;  // false: the value does not read
  };
  std::string parseOne(const std::vector<std::string>& args, std::size_t& i, bool& help, bool& stop);

  std::string program_;
  std::map<std::string, Flag> flags_;
  std::vector<std::string> rest_;
};

// strconv.ParseBool: 1 t T TRUE true True 0 f F FALSE false False.
std::optional<bool> ParseBool(const std::string& s);

}  // namespace zlm::app
