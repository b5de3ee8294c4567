#include "print/budget.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

namespace zlm::print {

namespace {

std::atomic<int64_t> requestBound{kRequestDecodeBytes};

uint32_t headerWord(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

}  // namespace

int64_t DecodedBytes(std::string_view png) {
  static const unsigned char kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (png.size() < 25 || std::memcmp(png.data(), kSig, 8) != 0 || png.substr(12, 4) != "IHDR") return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(png.data());
  const int64_t channelBytes = p[24] == 16 ? 2 : 1;
  return int64_t{headerWord(p + 16)} * int64_t{headerWord(p + 20)} * 4 * channelBytes;
}

DecodeBudget::Lease::Lease(Lease&& o) noexcept : budget_(o.budget_), bytes_(o.bytes_) { o.budget_ = nullptr; }

DecodeBudget::Lease& DecodeBudget::Lease::operator=(Lease&& o) noexcept {
  if (this != &o) {
    end();
    budget_ = o.budget_;
    bytes_ = o.bytes_;
    o.budget_ = nullptr;
  }
  return *this;
}

DecodeBudget::Lease::~Lease() { end(); }

void DecodeBudget::Lease::end() {
  if (budget_) budget_->give(bytes_);
  budget_ = nullptr;
}

DecodeBudget::Lease DecodeBudget::Take(int64_t bytes, const std::function<bool()>& stop) {
  std::unique_lock lk(mu_);
  bytes = std::clamp<int64_t>(bytes, 0, capacity_);
  while (used_ + bytes > capacity_) {
    if (stop && stop()) return {};
    cv_.wait_for(lk, std::chrono::milliseconds(100));
  }
  used_ += bytes;
  return Lease(this, bytes);
}

void DecodeBudget::give(int64_t bytes) {
  {
    std::lock_guard lk(mu_);
    used_ -= bytes;
  }
  cv_.notify_all();
}

void DecodeBudget::SetCapacityForTest(int64_t bytes) {
  {
    std::lock_guard lk(mu_);
    capacity_ = bytes;
  }
  cv_.notify_all();
}

DecodeBudget& SharedDecodeBudget() {
  static DecodeBudget shared(kAllDecodeBytes);
  return shared;
}

int64_t RequestDecodeBytes() { return requestBound.load(); }

void SetDecodeBoundsForTest(int64_t request, int64_t all) {
  requestBound = request;
  SharedDecodeBudget().SetCapacityForTest(all);
}

}  // namespace zlm::print
