#pragma once
// Counts every heap allocation of a benchmark program, libraries' own too:
// the live bytes and their peak since the last reset. Include it in exactly
// one file of a program: it takes over malloc and its kin.
#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zlm::bench {

inline std::atomic<long long> heapLive{0}, heapPeak{0};

inline void counted(void* p, int sign) {
  if (p == nullptr) return;
  const long long now = heapLive += sign * static_cast<long long>(malloc_usable_size(p));
  for (long long was = heapPeak.load(); now > was && !heapPeak.compare_exchange_weak(was, now);) {
  }
}

// Starts a new peak at the present live bytes; answers them.
inline long long resetPeak() {
  const long long now = heapLive.load();
  heapPeak = now;
  return now;
}

// A figure of /proc/self/status in MiB ("VmRSS:" now, "VmHWM:" its peak);
// -1 when it cannot be read.
inline double statusMiB(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  double kib = -1;
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::strncmp(line, field, std::strlen(field)) == 0) kib = std::atof(line + std::strlen(field));
  std::fclose(f);
  return kib / 1024.0;
}

// Starts the peak resident size (VmHWM) anew at the present size; false when
// the system does not let it.
inline bool resetResidentPeak() {
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f == nullptr) return false;
  const bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

}  // namespace zlm::bench

// Every allocation of the program goes through glibc's own functions,
// counted on the way.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t n) {
  void* p = __libc_malloc(n);
  zlm::bench::counted(p, 1);
  return p;
}
void* calloc(size_t n, size_t m) {
  void* p = __libc_calloc(n, m);
  zlm::bench::counted(p, 1);
  return p;
}
void* realloc(void* old, size_t n) {
  zlm::bench::counted(old, -1);
  void* p = __libc_realloc(old, n);
  zlm::bench::counted(p != nullptr ? p : (n != 0 ? old : nullptr), 1);
  return p;
}
void* aligned_alloc(size_t a, size_t n) {
  void* p = __libc_memalign(a, n);
  zlm::bench::counted(p, 1);
  return p;
}
void* memalign(size_t a, size_t n) { return aligned_alloc(a, n); }
int posix_memalign(void** out, size_t a, size_t n) {
  *out = aligned_alloc(a, n);
  return *out != nullptr || n == 0 ? 0 : ENOMEM;
}
void free(void* p) {
  zlm::bench::counted(p, -1);
  __libc_free(p);
}
}
