/*
 * Holds one process-wide product name behind a mutex and hands out copies, so readers never see a
 * half-written string.
 */
#include "print/print.h"

#include <mutex>

namespace zlm::print {

namespace {
std::mutex nameMu;
std::string& nameRef() {
  static std::string name = "Zelmora";
  return name;
}
}  // namespace

void SetProductName(std::string name) {
  std::lock_guard lk(nameMu);
  nameRef() = std::move(name);
}

std::string ProductName() {
  std::lock_guard lk(nameMu);
  return nameRef();
}


}  // namespace zlm::print
