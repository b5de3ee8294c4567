#pragma once
// How many bytes of decoded page pixels the print requests hold at once. A
// page's pixels are counted from its header before it is decoded; a page
// that does not fit waits until pages decoded before it are let go, so a
// shop's bill waits its turn instead of being refused, and pages that
// decompress hugely cannot add up past the bound, however many requests
// bring them.
//
// Thread safety: a DecodeBudget may be shared by any number of threads.
// Ownership: a Lease must not outlive the budget it came from.
// Errors thrown: none.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

namespace zlm::print {

// The bytes a PNG page takes once decoded to red, green, blue and alpha (8
// bits a channel, 16 for a 16-bit file), from its header alone; 0 for bytes
// that hold no PNG header.
int64_t DecodedBytes(std::string_view png);

class DecodeBudget {
 public:
  explicit DecodeBudget(int64_t bytes) : capacity_(bytes) {}
  DecodeBudget(const DecodeBudget&) = delete;
  DecodeBudget& operator=(const DecodeBudget&) = delete;

  // A share of a budget, given back when the lease ends.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& o) noexcept;
    Lease& operator=(Lease&& o) noexcept;
    ~Lease();
    bool held() const { return budget_ != nullptr; }

   private:
    friend class DecodeBudget;
    Lease(DecodeBudget* b, int64_t bytes) : budget_(b), bytes_(bytes) {}
    void end();
    DecodeBudget* budget_ = nullptr;
    int64_t bytes_ = 0;
  };

  // Waits until bytes fit beside the leases held; a share above the whole
  // budget takes all of it, so no page waits for ever. An empty lease when
  // stop (asked every 100 ms while waiting) answers true.
  Lease Take(int64_t bytes, const std::function<bool()>& stop = {});
  void SetCapacityForTest(int64_t bytes);

 private:
  void give(int64_t bytes);

  std::mutex mu_;
  std::condition_variable cv_;
  int64_t capacity_;
  int64_t used_ = 0;
};

// All print requests together hold at most this many decoded bytes (two of
// the largest pages a page may be, 40,000,000 pixels of 16-bit channels),
inline constexpr int64_t kAllDecodeBytes = 2 * 320'000'000LL;
// and one request's pages decoded side by side at most this many (one such
// page, or several of a shop's real bills).
inline constexpr int64_t kRequestDecodeBytes = 320'000'000LL;

// The budget every print request shares.
DecodeBudget& SharedDecodeBudget();
// The bound of one request's pages decoded side by side.
int64_t RequestDecodeBytes();
// Sets both bounds; call while no print request runs.
void SetDecodeBoundsForTest(int64_t request, int64_t all);

}  // namespace zlm::print
