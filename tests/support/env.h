#pragma once
// Environment variables for a test, the same on Linux and Windows: POSIX has
// setenv/unsetenv, Windows' C runtime _putenv_s (an empty value removes the
// name there). ScopedEnv puts the old values back when the test ends;
// ScopedZone sets the local time zone (TZ, in the POSIX form "IST-5:30",
// which both systems' C runtimes read) and makes the runtime read it again.
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <string>

namespace zlm::testing {

inline void SetEnv(const std::string& name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value.c_str());
#else
  ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

inline void UnsetEnv(const std::string& name) {
#ifdef _WIN32
  _putenv_s(name.c_str(), "");
#else
  ::unsetenv(name.c_str());
#endif
}

inline void ReadZoneAgain() {
#ifdef _WIN32
  _tzset();
#else
  ::tzset();
#endif
}

// Sets or removes variables and restores each one's first value on leaving.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const std::string& name, const std::optional<std::string>& value) { set(name, value); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  void set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      SetEnv(name, *value);
    else
      UnsetEnv(name);
  }
  ~ScopedEnv() { restore(); }
  // Puts every variable back as it was before the first set.
  void restore() {
    for (const auto& [name, value] : saved_) {
      if (value)
        SetEnv(name, *value);
      else
        UnsetEnv(name);
    }
    saved_.clear();
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// The local time zone for the scope.
class ScopedZone {
 public:
  explicit ScopedZone(const std::string& tz) : env_("TZ", tz) { ReadZoneAgain(); }
  void set(const std::string& tz) {
    env_.set("TZ", tz);
    ReadZoneAgain();
  }
  ~ScopedZone() {
    env_.restore();
    ReadZoneAgain();
  }

 private:
  ScopedEnv env_;
};

}  // namespace zlm::testing
