#include "app/flags.h"

#include "core/fmt.h"

namespace zlm::app {

std::optional<bool> ParseBool(const std::string& s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return std::nullopt;
}

void FlagSet::text(std::string name, std::string* target, std::string def, std::string usage) {
  *target = def;
  Flag f;
  f.usage = std::move(usage);
  f.def = def;
  f.set = [target](const std::string& v) {
    *target = v;
    return true;
  };
  flags_[std::move(name)] = std::move(f);
}

void FlagSet::boolean(std::string name, bool* target, bool def, std::string usage) {
  *target = def;
  Flag f;
  f.isBool = true;
  f.usage = std::move(usage);
  f.def = def ? "true" : "false";
  f.set = [target](const std::string& v) {
    auto b = ParseBool(v);
    if (!b) return false;
    *target = *b;
    return true;
  };
  flags_[std::move(name)] = std::move(f);
}

std::string FlagSet::usage() const {
  std::string out = core::Format("Usage of %s:\n", program_);
  for (const auto& [name, f] : flags_) {
    std::string line = "  -" + name;
    if (!f.isBool) line += " string";
    // One-letter boolean flags keep their help on the same line.
    if (line.size() <= 4) line += "\t";
    else line += "\n    \t";
    line += f.usage;
    if (f.isBool) {
      if (f.def != "false") line += core::Format(" (default %v)", f.def);
    } else if (!f.def.empty()) {
      line += core::Format(" (default %q)", f.def);
    }
    out += line + "\n";
  }
  return out;
}

// Reads the flag at args[i]; answers an error text, or "" when it read one.
std::string FlagSet::parseOne(const std::vector<std::string>& args, std::size_t& i, bool& help, bool& stop) {
  const std::string& s = args[i];
  if (s.size() < 2 || s[0] != '-') {
    stop = true;
    return "";
  }
  std::size_t dashes = 1;
  if (s[1] == '-') {
    dashes = 2;
    if (s.size() == 2) {  // "--" ends the flags
      ++i;
      stop = true;
      return "";
    }
  }
  std::string name = s.substr(dashes);
  if (name.empty() || name[0] == '-' || name[0] == '=') return core::Format("bad flag syntax: %s", s);
  ++i;
  std::optional<std::string> value;
  if (auto eq = name.find('='); eq != std::string::npos) {
    value = name.substr(eq + 1);
    name = name.substr(0, eq);
  }
  auto it = flags_.find(name);
  if (it == flags_.end()) {
    if (name == "help" || name == "h") {
      help = true;
      return "";
    }
    return core::Format("flag provided but not defined: -%s", name);
  }
  Flag& f = it->second;
  if (f.isBool) {
    if (!value) value = "true";
    if (!f.set(*value)) return core::Format("invalid boolean value %q for -%s: parse error", *value, name);
    return "";
  }
  if (!value) {
    if (i >= args.size()) return core::Format("flag needs an argument: -%s", name);
    value = args[i++];
  }
  if (!f.set(*value)) return core::Format("invalid value %q for flag -%s: parse error", *value, name);
  return "";
}

FlagSet::Result FlagSet::parse(const std::vector<std::string>& args, std::string& err) {
  std::size_t i = 0;
  while (i < args.size()) {
    bool help = false, stop = false;
    std::string e = parseOne(args, i, help, stop);
    if (help) {
      err = usage();
      return Result::Help;
    }
    if (!e.empty()) {
      err = e + "\n" + usage();
      return Result::Error;
    }
    if (stop) break;
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return Result::Ok;
}

}  // namespace zlm::app
