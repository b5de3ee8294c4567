#include "crypto/adiantum.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

#include "core/errors.h"
#include "core/fmt.h"
#include "core/sys.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define ZLM_X86 1
#endif

namespace zlm::crypto {
namespace {

inline uint32_t load32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t load64(const uint8_t* p) { return uint64_t(load32(p)) | uint64_t(load32(p + 4)) << 32; }
inline void store32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline void store64(uint8_t* p, uint64_t v) {
  store32(p, uint32_t(v));
  store32(p + 4, uint32_t(v >> 32));
}

// ---- ChaCha12 ---------------------------------------------------------------

// Rotates every lane of x left by n. Taken by reference: a 32- or 64-byte
// vector passed by value would change the calling convention between the
// kernels compiled for different instruction sets.
template <class V>
inline __attribute__((always_inline)) void rotl(V& x, int n) {
  x = (x << n) | (x >> (32 - n));
}

typedef uint8_t Bytes32 __attribute__((vector_size(32)));

// Rotations by whole bytes as one byte shuffle within each 128-bit lane
// (kBytes, for 32-byte vectors): AVX2 has no rotate instruction, and a
// shuffle takes one instruction where shifts take three.
template <int n, bool kBytes, class V>
inline __attribute__((always_inline)) void rot(V& x) {
  if constexpr (kBytes && sizeof(V) == 32 && (n == 16 || n == 8)) {
    // Each word's bytes (b0, b1, b2, b3) become (b2, b3, b0, b1), or (b3, b0, b1, b2).
    constexpr Bytes32 kBy16 = {2,  3,  0,  1,  6,  7,  4,  5,  10, 11, 8,  9,  14, 15, 12, 13,
                               18, 19, 16, 17, 22, 23, 20, 21, 26, 27, 24, 25, 30, 31, 28, 29};
    constexpr Bytes32 kBy8 = {3,  0,  1,  2,  7,  4,  5,  6,  11, 8,  9,  10, 15, 12, 13, 14,
                              19, 16, 17, 18, 23, 20, 21, 22, 27, 24, 25, 26, 31, 28, 29, 30};
    x = (V)__builtin_shuffle((Bytes32)x, n == 16 ? kBy16 : kBy8);
  } else {
    rotl(x, n);
  }
}

#define ZLM_QR(a, b, c, d) \
  a += b;                  \
  d ^= a;                  \
  rot<16, kBytes>(d);      \
  c += d;                  \
  b ^= c;                  \
  rot<12, kBytes>(b);      \
  a += b;                  \
  d ^= a;                  \
  rot<8, kBytes>(d);       \
  c += d;                  \
  b ^= c;                  \
  rot<7, kBytes>(b);

template <bool kBytes, class V>
inline __attribute__((always_inline)) void rounds12(V* x) {
  for (int i = 0; i < 6; i++) {
    ZLM_QR(x[0], x[4], x[8], x[12])
    ZLM_QR(x[1], x[5], x[9], x[13])
    ZLM_QR(x[2], x[6], x[10], x[14])
    ZLM_QR(x[3], x[7], x[11], x[15])
    ZLM_QR(x[0], x[5], x[10], x[15])
    ZLM_QR(x[1], x[6], x[11], x[12])
    ZLM_QR(x[2], x[7], x[8], x[13])
    ZLM_QR(x[3], x[4], x[9], x[14])
  }
}

constexpr uint32_t kSigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};  // "expand 32-byte k"

typedef uint32_t v4u __attribute__((vector_size(16)));
typedef uint32_t v8u __attribute__((vector_size(32)));
typedef uint32_t v16u __attribute__((vector_size(64)));

// The 12 rounds on one block held as four rows, diagonals turned into columns
// by rotating the rows between the half-rounds.
inline __attribute__((always_inline)) void rounds12Rows(v4u& a, v4u& b, v4u& c, v4u& d) {
  constexpr bool kBytes = false;
  for (int i = 0; i < 6; i++) {
    ZLM_QR(a, b, c, d)
    b = __builtin_shuffle(b, v4u{1, 2, 3, 0});
    c = __builtin_shuffle(c, v4u{2, 3, 0, 1});
    d = __builtin_shuffle(d, v4u{3, 0, 1, 2});
    ZLM_QR(a, b, c, d)
    b = __builtin_shuffle(b, v4u{3, 0, 1, 2});
    c = __builtin_shuffle(c, v4u{2, 3, 0, 1});
    d = __builtin_shuffle(d, v4u{1, 2, 3, 0});
  }
}

inline v4u loadRow(const uint32_t* p) {
  v4u v;
  std::memcpy(&v, p, 16);
  return v;
}

// HChaCha12: the rounds over key and 16 nonce bytes, without the final
// addition; words 0-3 and 12-15 are the subkey. One chain of dependent
// steps on every page, so each kernel has its own copy: with AVX-512 a
// rotation is one instruction instead of three.
inline __attribute__((always_inline)) void hchacha12Body(const uint8_t key[32], const uint8_t nonce[16],
                                                         uint32_t out[8]) {
  uint32_t in[16];
  for (int i = 0; i < 4; i++) in[i] = kSigma[i];
  for (int i = 0; i < 8; i++) in[4 + i] = load32(key + 4 * i);
  for (int i = 0; i < 4; i++) in[12 + i] = load32(nonce + 4 * i);
  v4u a = loadRow(in), b = loadRow(in + 4), c = loadRow(in + 8), d = loadRow(in + 12);
  rounds12Rows(a, b, c, d);
  std::memcpy(out, &a, 16);
  std::memcpy(out + 4, &d, 16);
  OPENSSL_cleanse(in, sizeof in);
}

// XORs one ChaCha12 block (or its first len bytes) into data.
inline __attribute__((always_inline)) void chacha1Body(const uint32_t in[16], uint8_t* data, std::size_t len) {
  v4u a = loadRow(in), b = loadRow(in + 4), c = loadRow(in + 8), d = loadRow(in + 12);
  v4u a0 = a, b0 = b, c0 = c, d0 = d;
  rounds12Rows(a, b, c, d);
  uint8_t ks[64];
  a += a0, b += b0, c += c0, d += d0;
  std::memcpy(ks, &a, 16);
  std::memcpy(ks + 16, &b, 16);
  std::memcpy(ks + 32, &c, 16);
  std::memcpy(ks + 48, &d, 16);
  for (std::size_t i = 0; i < len; i++) data[i] ^= ks[i];
  OPENSSL_cleanse(ks, sizeof ks);
}

// Turns 8 blocks held one per lane (16 rows of 8 lanes) back into byte order
// and XORs them into data (512 bytes).
inline __attribute__((always_inline)) void transposeXor8(const v8u* x, uint8_t* data) {
  for (int half = 0; half < 2; half++) {
    const v8u* r = x + 8 * half;
    const v8u ulo32 = {0, 8, 1, 9, 4, 12, 5, 13}, uhi32 = {2, 10, 3, 11, 6, 14, 7, 15};
    const v8u ulo64 = {0, 1, 8, 9, 4, 5, 12, 13}, uhi64 = {2, 3, 10, 11, 6, 7, 14, 15};
    const v8u p20 = {0, 1, 2, 3, 8, 9, 10, 11}, p31 = {4, 5, 6, 7, 12, 13, 14, 15};
    v8u t[8], u[8];
    for (int j = 0; j < 4; j++) {
      t[2 * j] = __builtin_shuffle(r[2 * j], r[2 * j + 1], ulo32);
      t[2 * j + 1] = __builtin_shuffle(r[2 * j], r[2 * j + 1], uhi32);
    }
    for (int j = 0; j < 2; j++) {
      u[4 * j + 0] = __builtin_shuffle(t[4 * j + 0], t[4 * j + 2], ulo64);
      u[4 * j + 1] = __builtin_shuffle(t[4 * j + 0], t[4 * j + 2], uhi64);
      u[4 * j + 2] = __builtin_shuffle(t[4 * j + 1], t[4 * j + 3], ulo64);
      u[4 * j + 3] = __builtin_shuffle(t[4 * j + 1], t[4 * j + 3], uhi64);
    }
    for (int j = 0; j < 4; j++) {
      v8u c0 = __builtin_shuffle(u[j], u[4 + j], p20);  // block j
      v8u c1 = __builtin_shuffle(u[j], u[4 + j], p31);  // block j + 4
      uint8_t* d0 = data + 64 * j + 32 * half;
      uint8_t* d1 = data + 64 * (j + 4) + 32 * half;
      v8u m0, m1;
      std::memcpy(&m0, d0, 32);
      std::memcpy(&m1, d1, 32);
      m0 ^= c0;
      m1 ^= c1;
      std::memcpy(d0, &m0, 32);
      std::memcpy(d1, &m1, 32);
    }
  }
}

// XORs 8 consecutive blocks (512 bytes) from the counter in in[12..13] into
// data; the blocks run side by side, one per vector lane.
template <bool kBytes>
inline __attribute__((always_inline)) void chacha8Body(const uint32_t in[16], uint8_t* data) {
  // The input is broadcast again for the final addition rather than kept,
  // which leaves the registers to the state.
  v8u x[16];
  for (int i = 0; i < 16; i++) x[i] = v8u{} + in[i];
  v8u lo = x[12] + v8u{0, 1, 2, 3, 4, 5, 6, 7};
  x[13] += (v8u)(lo < x[12]) & 1;  // carry into the counter's high word
  x[12] = lo;
  rounds12<kBytes>(x);
  for (int i = 0; i < 16; i++) x[i] += v8u{} + in[i];
  x[12] += v8u{0, 1, 2, 3, 4, 5, 6, 7};
  x[13] += (v8u)(lo < v8u{} + in[12]) & 1;
  transposeXor8(x, data);
}

// 16 blocks as two runs of 8, for code without 16-lane vectors.
template <bool kBytes>
inline __attribute__((always_inline)) void chacha16By8(const uint32_t in[16], uint8_t* data) {
  uint32_t next[16];
  std::memcpy(next, in, sizeof next);
  chacha8Body<kBytes>(in, data);
  uint64_t ctr = (uint64_t(in[13]) << 32 | in[12]) + 8;
  next[12] = uint32_t(ctr);
  next[13] = uint32_t(ctr >> 32);
  chacha8Body<kBytes>(next, data + 512);
}

void hchacha12Generic(const uint8_t key[32], const uint8_t nonce[16], uint32_t out[8]) {
  hchacha12Body(key, nonce, out);
}
void chacha1Generic(const uint32_t in[16], uint8_t* data, std::size_t len) { chacha1Body(in, data, len); }
void chacha8Generic(const uint32_t in[16], uint8_t* data) { chacha8Body<false>(in, data); }
void chacha16Generic(const uint32_t in[16], uint8_t* data) { chacha16By8<false>(in, data); }
#if ZLM_X86
__attribute__((target("avx2"))) void chacha8Avx2(const uint32_t in[16], uint8_t* data) { chacha8Body<true>(in, data); }
__attribute__((target("avx2"))) void chacha16Avx2(const uint32_t in[16], uint8_t* data) { chacha16By8<true>(in, data); }
__attribute__((target("avx512f,avx512vl"))) void chacha8Avx512(const uint32_t in[16], uint8_t* data) {
  chacha8Body<false>(in, data);
}
__attribute__((target("avx512f,avx512vl"))) void hchacha12Avx512(const uint8_t key[32], const uint8_t nonce[16],
                                                                 uint32_t out[8]) {
  hchacha12Body(key, nonce, out);
}
__attribute__((target("avx512f,avx512vl"))) void chacha1Avx512(const uint32_t in[16], uint8_t* data, std::size_t len) {
  chacha1Body(in, data, len);
}
// GCC 12's AVX-512 headers start some intrinsics from an undefined vector,
// which its own uninitialized-use warning then reports.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// Turns 16 blocks held one per lane back into byte order and XORs them into
// data (1024 bytes): 32-bit and 64-bit unpacks make 4x4 transposes within
// each 128-bit lane, then two rounds of 128-bit lane shuffles put each
// block's four quarters together.
__attribute__((target("avx512f,avx512vl"))) inline void transposeXor16(const v16u* x, uint8_t* data) {
  __m512i t[16];
  for (int g = 0; g < 4; g++) {
    const __m512i a = (__m512i)x[4 * g], b = (__m512i)x[4 * g + 1], c = (__m512i)x[4 * g + 2],
                  d = (__m512i)x[4 * g + 3];
    const __m512i abLo = _mm512_unpacklo_epi32(a, b), abHi = _mm512_unpackhi_epi32(a, b);
    const __m512i cdLo = _mm512_unpacklo_epi32(c, d), cdHi = _mm512_unpackhi_epi32(c, d);
    // t[4 * p + g], 128-bit lane k: words 4g..4g+3 of block 4k + p.
    t[g] = _mm512_unpacklo_epi64(abLo, cdLo);
    t[4 + g] = _mm512_unpackhi_epi64(abLo, cdLo);
    t[8 + g] = _mm512_unpacklo_epi64(abHi, cdHi);
    t[12 + g] = _mm512_unpackhi_epi64(abHi, cdHi);
  }
  for (int p = 0; p < 4; p++) {
    const __m512i* q = t + 4 * p;
    const __m512i u0 = _mm512_shuffle_i32x4(q[0], q[1], 0x44), u1 = _mm512_shuffle_i32x4(q[2], q[3], 0x44);
    const __m512i u2 = _mm512_shuffle_i32x4(q[0], q[1], 0xee), u3 = _mm512_shuffle_i32x4(q[2], q[3], 0xee);
    const __m512i o[4] = {_mm512_shuffle_i32x4(u0, u1, 0x88), _mm512_shuffle_i32x4(u0, u1, 0xdd),
                          _mm512_shuffle_i32x4(u2, u3, 0x88), _mm512_shuffle_i32x4(u2, u3, 0xdd)};
    for (int k = 0; k < 4; k++) {
      uint8_t* at = data + 64 * (4 * k + p);
      _mm512_storeu_si512(at, _mm512_xor_si512(_mm512_loadu_si512(at), o[k]));
    }
  }
}

__attribute__((target("avx512f,avx512vl"))) void chacha16Avx512(const uint32_t in[16], uint8_t* data) {
  v16u x[16];
  const v16u lanes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; i++) x[i] = v16u{} + in[i];
  v16u lo = x[12] + lanes;
  x[13] += (v16u)(lo < x[12]) & 1;  // carry into the counter's high word
  x[12] = lo;
  const v16u hi = x[13];
  rounds12<false>(x);
  for (int i = 0; i < 16; i++) x[i] += v16u{} + in[i];
  x[12] += lanes;
  x[13] += hi - in[13];
  transposeXor16(x, data);
}
#pragma GCC diagnostic pop
#endif

using ChachaFn = void (*)(const uint32_t*, uint8_t*);
using Chacha1Fn = void (*)(const uint32_t*, uint8_t*, std::size_t);
using HChachaFn = void (*)(const uint8_t*, const uint8_t*, uint32_t*);
using NhFn = void (*)(const uint32_t*, const uint8_t*, std::size_t, uint64_t*);
// ---- NH -----------------------------------------------------------------------

constexpr std::size_t kNhKeyBytes = 1072;
constexpr std::size_t kNhKeyWords = 268;
constexpr std::size_t kNhChunk = 1024;

// The NH key spread out for 32x32->64 vector multiplies: for each window of
// four key words k0..k3 (one per 16-byte unit and pass), the first half holds
// (k0, 0, k1, 0) and the second (k2, 0, k3, 0). With the message unit spread
// the same way, one multiply of the low halves of each 64-bit lane gives both
// products of a pass, without shuffling the key on every unit. The key as it
// came follows (for code that adds first and spreads the sum instead), so
// moving the key pointer by a unit moves all three parts.
constexpr std::size_t kNhKeySpread = 3 * kNhKeyWords;

void spreadNhKey(const uint8_t* raw, uint32_t* out) {
  uint32_t* a = out;
  uint32_t* b = out + kNhKeyWords;
  uint32_t* c = out + 2 * kNhKeyWords;
  for (std::size_t w = 0; w < kNhKeyWords; w++) c[w] = load32(raw + 4 * w);
  for (std::size_t w = 0; w < kNhKeyWords; w += 4) {
    a[w] = load32(raw + 4 * w);
    a[w + 1] = 0;
    a[w + 2] = load32(raw + 4 * w + 4);
    a[w + 3] = 0;
    b[w] = load32(raw + 4 * w + 8);
    b[w + 1] = 0;
    b[w + 2] = load32(raw + 4 * w + 12);
    b[w + 3] = 0;
  }
}

// Adds the sums of the four passes over whole 16-byte units.
void nhScalar(const uint32_t* key, const uint8_t* msg, std::size_t units, uint64_t sums[4]) {
  const uint32_t* a = key;
  const uint32_t* b = key + kNhKeyWords;
  for (std::size_t i = 0; i < units; i++, msg += 16, a += 4, b += 4) {
    uint32_t m0 = load32(msg), m1 = load32(msg + 4), m2 = load32(msg + 8), m3 = load32(msg + 12);
#pragma GCC unroll 4
    for (int p = 0; p < 4; p++) {
      sums[p] += uint64_t(uint32_t(m0 + a[4 * p])) * uint32_t(m2 + b[4 * p]);
      sums[p] += uint64_t(uint32_t(m1 + a[4 * p + 2])) * uint32_t(m3 + b[4 * p + 2]);
    }
  }
}

#if ZLM_X86
void nhSse2(const uint32_t* key, const uint8_t* msg, std::size_t units, uint64_t sums[4]) {
  const uint32_t* a = key;
  const uint32_t* b = key + kNhKeyWords;
  __m128i s[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
  for (std::size_t i = 0; i < units; i++, msg += 16, a += 4, b += 4) {
    __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(msg));
    __m128i ma = _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 1, 0, 0));
    __m128i mb = _mm_shuffle_epi32(m, _MM_SHUFFLE(3, 3, 2, 2));
#pragma GCC unroll 4
    for (int p = 0; p < 4; p++) {
      __m128i x = _mm_add_epi32(ma, _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 4 * p)));
      __m128i y = _mm_add_epi32(mb, _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 4 * p)));
      s[p] = _mm_add_epi64(s[p], _mm_mul_epu32(x, y));
    }
  }
  for (int p = 0; p < 4; p++) {
    alignas(16) uint64_t v[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(v), s[p]);
    sums[p] += v[0] + v[1];
  }
}

__attribute__((target("avx2"))) void nhAvx2(const uint32_t* key, const uint8_t* msg, std::size_t units,
                                            uint64_t sums[4]) {
  const uint32_t* a = key;
  const uint32_t* b = key + kNhKeyWords;
  __m256i s[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
  std::size_t i = 0;
  for (; i + 2 <= units; i += 2, msg += 32, a += 8, b += 8) {
    __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(msg));
    __m256i ma = _mm256_shuffle_epi32(m, _MM_SHUFFLE(1, 1, 0, 0));
    __m256i mb = _mm256_shuffle_epi32(m, _MM_SHUFFLE(3, 3, 2, 2));
#pragma GCC unroll 4
    for (int p = 0; p < 4; p++) {
      __m256i x = _mm256_add_epi32(ma, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 4 * p)));
      __m256i y = _mm256_add_epi32(mb, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 4 * p)));
      s[p] = _mm256_add_epi64(s[p], _mm256_mul_epu32(x, y));
    }
  }
  for (int p = 0; p < 4; p++) {
    alignas(32) uint64_t v[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(v), s[p]);
    sums[p] += v[0] + v[1] + v[2] + v[3];
  }
  if (i < units) nhScalar(a, msg, units - i, sums);
}

// Four units per step. The message is added to the key as it came and the
// sums spread afterwards: half the loads of the spread key, which bound this
// loop with 64-byte vectors.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__((target("avx512f,avx512vl"))) void nhAvx512(const uint32_t* key, const uint8_t* msg,
                                                          std::size_t units, uint64_t sums[4]) {
  const uint32_t* raw = key + 2 * kNhKeyWords;
  __m512i s[4] = {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()};
  std::size_t i = 0;
  for (; i + 4 <= units; i += 4, msg += 64, raw += 16) {
    const __m512i m = _mm512_loadu_si512(msg);
#pragma GCC unroll 4
    for (int p = 0; p < 4; p++) {
      const __m512i t = _mm512_add_epi32(m, _mm512_loadu_si512(raw + 4 * p));
      const __m512i x = _mm512_shuffle_epi32(t, _MM_PERM_BBAA);  // (m0 + k0, m1 + k1) in the low halves
      const __m512i y = _mm512_shuffle_epi32(t, _MM_PERM_DDCC);  // (m2 + k2, m3 + k3)
      s[p] = _mm512_add_epi64(s[p], _mm512_mul_epu32(x, y));
    }
  }
  // NH sums wrap modulo 2^64: the lanes are added as unsigned numbers, not
  // with _mm512_reduce_add_epi64, whose signed adds overflow.
  for (int p = 0; p < 4; p++) {
    alignas(64) uint64_t lanes[8];
    _mm512_store_si512(lanes, s[p]);
    for (uint64_t v : lanes) sums[p] += v;
  }
  if (i < units) nhAvx2(key + 4 * i, msg, units - i, sums);
}
#pragma GCC diagnostic pop

#endif

// ---- kernels -------------------------------------------------------------------

// The code of one kernel: HChaCha, ChaCha over 1, 8 and 16 blocks, NH over units.
struct Kernels {
  HChachaFn hchacha;
  Chacha1Fn chacha1;
  ChachaFn chacha8, chacha16;
  NhFn nh;
};

#if ZLM_X86
constexpr Kernels kKernels[] = {
    {hchacha12Generic, chacha1Generic, chacha8Generic, chacha16Generic, nhScalar},  // kGeneric
    {hchacha12Generic, chacha1Generic, chacha8Generic, chacha16Generic, nhSse2},    // kSse2
    {hchacha12Generic, chacha1Generic, chacha8Avx2, chacha16Avx2, nhAvx2},          // kAvx2
    {hchacha12Avx512, chacha1Avx512, chacha8Avx512, chacha16Avx512, nhAvx512},      // kAvx512
};
#else
constexpr Kernels kKernels[] = {
    {hchacha12Generic, chacha1Generic, chacha8Generic, chacha16Generic, nhScalar},
};
#endif

bool runs(Kernel k) {
  __builtin_cpu_init();
  switch (k) {
    case Kernel::kGeneric:
      return true;
#if ZLM_X86
    case Kernel::kSse2:
      return __builtin_cpu_supports("sse2");
    case Kernel::kAvx2:
      return __builtin_cpu_supports("avx2");
    case Kernel::kAvx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
#endif
    default:
      return false;
  }
}

// The code of kernel k; asking for one the processor cannot run is an error
// rather than an illegal instruction.
const Kernels& kernelsFor(Kernel k) {
  static const bool ok[] = {runs(Kernel::kGeneric), runs(Kernel::kSse2), runs(Kernel::kAvx2), runs(Kernel::kAvx512)};
  auto i = static_cast<std::size_t>(k);
  if (i >= sizeof ok || !ok[i] || i >= std::size(kKernels))
    throw core::Error(core::Format("adiantum: this processor cannot run kernel %d", int(i)));
  return kKernels[i];
}

// XORs the ChaCha12 keystream (original layout: 64-bit block counter, 8-byte
// nonce) into data.
void chacha12Xor(const Kernels& kn, const uint32_t key[8], const uint8_t nonce[8], uint64_t counter, uint8_t* data,
                 std::size_t len) {
  uint32_t in[16];
  for (int i = 0; i < 4; i++) in[i] = kSigma[i];
  for (int i = 0; i < 8; i++) in[4 + i] = key[i];
  in[14] = load32(nonce);
  in[15] = load32(nonce + 4);
  while (len > 0) {
    in[12] = uint32_t(counter);
    in[13] = uint32_t(counter >> 32);
    if (len >= 1024) {
      kn.chacha16(in, data);
      data += 1024, len -= 1024, counter += 16;
    } else if (len > 768) {
      uint8_t buf[1024];
      std::memcpy(buf, data, len);
      kn.chacha16(in, buf);
      std::memcpy(data, buf, len);
      core::WipeBytes(buf, sizeof buf);  // a plain memset the compiler keeps
      break;
    } else if (len >= 512) {
      kn.chacha8(in, data);
      data += 512, len -= 512, counter += 8;
    } else if (len > 128) {
      uint8_t buf[512];
      std::memcpy(buf, data, len);
      kn.chacha8(in, buf);
      std::memcpy(data, buf, len);
      core::WipeBytes(buf, sizeof buf);
      break;
    } else {
      std::size_t n = len < 64 ? len : 64;
      kn.chacha1(in, data, n);
      data += n, len -= n, counter += 1;
    }
  }
  OPENSSL_cleanse(in, sizeof in);
}

// NH of a chunk of at most 1024 bytes; a last partial unit is zero-padded.
void nhChunk(NhFn nh, const uint32_t* key, const uint8_t* msg, std::size_t len, uint64_t sums[4]) {
  sums[0] = sums[1] = sums[2] = sums[3] = 0;
  std::size_t units = len / 16;
  nh(key, msg, units, sums);
  if (len % 16) {
    uint8_t last[16] = {};
    std::memcpy(last, msg + 16 * units, len % 16);
    nhScalar(key + 4 * units, last, 1, sums);
  }
}

// ---- Poly1305 (44-bit limbs) -------------------------------------------------

constexpr uint64_t kM44 = 0xfffffffffff, kM42 = 0x3ffffffffff;

struct PolyKey {
  uint64_t r0, r1, r2, s1, s2;
  uint64_t q0, q1, q2, t1, t2;  // r^2, for two blocks per step
};
struct PolyState {
  uint64_t h0 = 0, h1 = 0, h2 = 0;
};

using u128 = unsigned __int128;

// A block as three limbs, with the 2^128 bit when hibit is set.
inline void splitBlock(const uint8_t* m, uint64_t hibit, uint64_t l[3]) {
  uint64_t t0 = load64(m), t1 = load64(m + 8);
  l[0] = t0 & kM44;
  l[1] = ((t0 >> 44) | (t1 << 20)) & kM44;
  l[2] = ((t1 >> 24) & kM42) | hibit;
}

// Products of h by (x0, x1, x2), where y1 = 20 x1 and y2 = 20 x2 fold the
// parts above 2^130 back (2^130 = 5 mod p), added to d.
inline void mulAdd(const uint64_t h[3], uint64_t x0, uint64_t x1, uint64_t x2, uint64_t y1, uint64_t y2, u128 d[3]) {
  d[0] += u128(h[0]) * x0 + u128(h[1]) * y2 + u128(h[2]) * y1;
  d[1] += u128(h[0]) * x1 + u128(h[1]) * x0 + u128(h[2]) * y2;
  d[2] += u128(h[0]) * x2 + u128(h[1]) * x1 + u128(h[2]) * x0;
}

// Carries the wide sums back into limbs (partly reduced).
inline void carry(u128 d[3], uint64_t h[3]) {
  uint64_t c = uint64_t(d[0] >> 44);
  h[0] = uint64_t(d[0]) & kM44;
  d[1] += c;
  c = uint64_t(d[1] >> 44);
  h[1] = uint64_t(d[1]) & kM44;
  d[2] += c;
  c = uint64_t(d[2] >> 42);
  h[2] = uint64_t(d[2]) & kM42;
  h[0] += c * 5;
  c = h[0] >> 44;
  h[0] &= kM44;
  h[1] += c;
}

PolyKey polyKey(const uint8_t k[16]) {
  uint64_t t0 = load64(k), t1 = load64(k + 8);
  PolyKey key;
  key.r0 = t0 & 0xffc0fffffffULL;
  key.r1 = ((t0 >> 44) | (t1 << 20)) & 0xfffffc0ffffULL;
  key.r2 = (t1 >> 24) & 0x00ffffffc0fULL;
  key.s1 = key.r1 * (5 << 2);
  key.s2 = key.r2 * (5 << 2);
  uint64_t r[3] = {key.r0, key.r1, key.r2}, q[3];
  u128 d[3] = {};
  mulAdd(r, key.r0, key.r1, key.r2, key.s1, key.s2, d);
  carry(d, q);
  key.q0 = q[0];
  key.q1 = q[1];
  key.q2 = q[2];
  key.t1 = key.q1 * (5 << 2);
  key.t2 = key.q2 * (5 << 2);
  return key;
}

// Two whole blocks at once: h = (h + m1) r^2 + m2 r, which halves the chain
// of dependent multiplications.
void polyTwoBlocks(PolyState& st, const PolyKey& k, const uint8_t* m) {
  uint64_t h[3], a[3];
  splitBlock(m, 1ULL << 40, h);
  splitBlock(m + 16, 1ULL << 40, a);
  h[0] += st.h0, h[1] += st.h1, h[2] += st.h2;
  u128 d[3] = {};
  mulAdd(h, k.q0, k.q1, k.q2, k.t1, k.t2, d);
  mulAdd(a, k.r0, k.r1, k.r2, k.s1, k.s2, d);
  carry(d, h);
  st.h0 = h[0], st.h1 = h[1], st.h2 = h[2];
}

void polyBlocks(PolyState& st, const PolyKey& k, const uint8_t* m, std::size_t blocks, uint64_t hibit = 1ULL << 40) {
  uint64_t h[3] = {st.h0, st.h1, st.h2};
  for (std::size_t i = 0; i < blocks; i++, m += 16) {
    uint64_t l[3];
    splitBlock(m, hibit, l);
    h[0] += l[0], h[1] += l[1], h[2] += l[2];
    u128 d[3] = {};
    mulAdd(h, k.r0, k.r1, k.r2, k.s1, k.s2, d);
    carry(d, h);
  }
  st.h0 = h[0], st.h1 = h[1], st.h2 = h[2];
}

// Absorbs a message of any length: whole blocks, then a last partial block
// padded with a one byte and zeros.
void polyMessage(PolyState& st, const PolyKey& k, const uint8_t* m, std::size_t len) {
  polyBlocks(st, k, m, len / 16);
  if (std::size_t rest = len % 16) {
    uint8_t last[16] = {};
    std::memcpy(last, m + len - rest, rest);
    last[rest] = 1;
    polyBlocks(st, k, last, 1, 0);
  }
}

// The accumulator reduced mod 2^130-5, plus the mask when given, mod 2^128.
void polyFinal(const PolyState& st, const uint8_t* mask, uint64_t out[2]) {
  uint64_t h0 = st.h0, h1 = st.h1, h2 = st.h2, c;
  c = h1 >> 44; h1 &= kM44; h2 += c;
  c = h2 >> 42; h2 &= kM42; h0 += c * 5;
  c = h0 >> 44; h0 &= kM44; h1 += c;
  c = h1 >> 44; h1 &= kM44; h2 += c;
  c = h2 >> 42; h2 &= kM42; h0 += c * 5;
  c = h0 >> 44; h0 &= kM44; h1 += c;
  uint64_t g0 = h0 + 5;
  c = g0 >> 44; g0 &= kM44;
  uint64_t g1 = h1 + c;
  c = g1 >> 44; g1 &= kM44;
  uint64_t g2 = h2 + c - (1ULL << 42);
  c = (g2 >> 63) - 1;  // all ones when h >= p
  g0 &= c; g1 &= c; g2 &= c;
  c = ~c;
  h0 = (h0 & c) | g0;
  h1 = (h1 & c) | g1;
  h2 = (h2 & c) | g2;
  if (mask) {
    uint64_t t0 = load64(mask), t1 = load64(mask + 8);
    h0 += t0 & kM44;
    c = h0 >> 44; h0 &= kM44;
    h1 += (((t0 >> 44) | (t1 << 20)) & kM44) + c;
    c = h1 >> 44; h1 &= kM44;
    h2 += ((t1 >> 24) & kM42) + c;
    h2 &= kM42;
  }
  out[0] = h0 | (h1 << 44);
  out[1] = (h1 >> 20) | (h2 << 24);
}

// NHPoly1305 of msg, unmasked, as a little-endian 128-bit number.
void nhPoly(NhFn nh, const PolyKey& pk, const uint32_t* nhKey, const uint8_t* msg, std::size_t len, uint64_t out[2]) {
  PolyState st;
  uint64_t sums[4];
  uint8_t hash[32];
  while (len > 0) {
    std::size_t n = len < kNhChunk ? len : kNhChunk;
    nhChunk(nh, nhKey, msg, n, sums);
    for (int p = 0; p < 4; p++) store64(hash + 8 * p, sums[p]);
    polyTwoBlocks(st, pk, hash);
    msg += n;
    len -= n;
  }
  polyFinal(st, nullptr, out);
}

inline void add128(uint64_t a[2], const uint64_t b[2]) {
  uint64_t lo = a[0] + b[0];
  a[1] += b[1] + (lo < a[0]);
  a[0] = lo;
}
inline void sub128(uint64_t a[2], const uint64_t b[2]) {
  uint64_t lo = a[0] - b[0];
  a[1] -= b[1] + (a[0] < b[0]);
  a[0] = lo;
}

}  // namespace

// ---- public primitives -------------------------------------------------------

Kernel BestKernel() {
  static const Kernel best = [] {
    for (Kernel k : {Kernel::kAvx512, Kernel::kAvx2, Kernel::kSse2})
      if (runs(k)) return k;
    return Kernel::kGeneric;
  }();
  return best;
}

namespace {

void xchacha12(const Kernels& kn, const uint8_t key[32], const uint8_t nonce[24], uint64_t counter, uint8_t* data,
               std::size_t len) {
  uint32_t sub[8];
  kn.hchacha(key, nonce, sub);
  chacha12Xor(kn, sub, nonce + 16, counter, data, len);
  OPENSSL_cleanse(sub, sizeof sub);
}

}  // namespace

void XChaCha12Xor(const uint8_t key[32], const uint8_t nonce[24], uint64_t counter, uint8_t* data, std::size_t len,
                  Kernel k) {
  xchacha12(kernelsFor(k), key, nonce, counter, data, len);
}

void NHHash(const uint8_t key[1072], const uint8_t* msg, std::size_t len, uint8_t out[32], Kernel k) {
  uint32_t spread[kNhKeySpread];
  spreadNhKey(key, spread);
  uint64_t sums[4];
  nhChunk(kernelsFor(k).nh, spread, msg, len, sums);
  for (int p = 0; p < 4; p++) store64(out + 8 * p, sums[p]);
}

void Poly1305Mac(const uint8_t key[16], const uint8_t mask[16], const uint8_t* msg, std::size_t len, uint8_t out[16]) {
  PolyState st;
  polyMessage(st, polyKey(key), msg, len);
  uint64_t r[2];
  polyFinal(st, mask, r);
  store64(out, r[0]);
  store64(out + 8, r[1]);
}

void NHPoly1305(const uint8_t key[1088], const uint8_t* msg, std::size_t len, uint8_t out[16], Kernel k) {
  uint32_t spread[kNhKeySpread];
  spreadNhKey(key + 16, spread);
  uint64_t r[2];
  nhPoly(kernelsFor(k).nh, polyKey(key), spread, msg, len, r);
  store64(out, r[0]);
  store64(out + 8, r[1]);
}

// ---- Adiantum ----------------------------------------------------------------

Adiantum::Adiantum(const uint8_t key[32], Kernel k) : kernel_(k) {
  const Kernels& kn = kernelsFor(k);
  std::memcpy(streamKey_, key, 32);
  // The subkeys are the XChaCha12 keystream under the key with the nonce
  // 1 || 0^191, in this order.
  uint8_t derived[32 + 16 + 16 + kNhKeyBytes] = {};
  uint8_t nonce[24] = {1};
  xchacha12(kn, key, nonce, 0, derived, sizeof derived);
  std::memcpy(aesKey_, derived, 32);
  std::memcpy(tweakPolyKey_, derived + 32, 16);
  std::memcpy(bulkPolyKey_, derived + 48, 16);
  spreadNhKey(derived + 64, nhKey_);
  OPENSSL_cleanse(derived, sizeof derived);

  enc_ = EVP_CIPHER_CTX_new();
  dec_ = EVP_CIPHER_CTX_new();
  if (!enc_ || !dec_ || EVP_EncryptInit_ex(enc_, EVP_aes_256_ecb(), nullptr, aesKey_, nullptr) != 1 ||
      EVP_DecryptInit_ex(dec_, EVP_aes_256_ecb(), nullptr, aesKey_, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(enc_, 0) != 1 || EVP_CIPHER_CTX_set_padding(dec_, 0) != 1) {
    wipe();
    throw core::Error("adiantum: cannot set up AES-256");
  }
}

Adiantum::~Adiantum() { wipe(); }

void Adiantum::wipe() {
  EVP_CIPHER_CTX_free(enc_);  // clears its key schedule
  EVP_CIPHER_CTX_free(dec_);
  enc_ = dec_ = nullptr;
  OPENSSL_cleanse(streamKey_, sizeof streamKey_);
  OPENSSL_cleanse(aesKey_, sizeof aesKey_);
  OPENSSL_cleanse(tweakPolyKey_, sizeof tweakPolyKey_);
  OPENSSL_cleanse(bulkPolyKey_, sizeof bulkPolyKey_);
  OPENSSL_cleanse(nhKey_, sizeof nhKey_);
}

// Poly1305 under the tweak key of the bulk length in bits (128-bit little
// endian) followed by the tweak.
void Adiantum::hashTweak(const uint8_t* tweak, std::size_t tweakLen, std::size_t bulkLen, uint64_t out[2]) const {
  PolyKey k = polyKey(tweakPolyKey_);
  PolyState st;
  uint8_t head[32] = {};
  store64(head, uint64_t(bulkLen) * 8);
  if (tweakLen >= 16) {
    std::memcpy(head + 16, tweak, 16);
    polyTwoBlocks(st, k, head);
    polyMessage(st, k, tweak + 16, tweakLen - 16);
  } else {
    polyBlocks(st, k, head, 1);
    polyMessage(st, k, tweak, tweakLen);
  }
  polyFinal(st, nullptr, out);
}

void Adiantum::hashBulk(const uint8_t* bulk, std::size_t bulkLen, uint64_t out[2]) const {
  nhPoly(kKernels[static_cast<std::size_t>(kernel_)].nh, polyKey(bulkPolyKey_), nhKey_, bulk, bulkLen, out);
}

void Adiantum::StreamXor(const uint8_t nonce[24], uint8_t* data, std::size_t len) const {
  xchacha12(kKernels[static_cast<std::size_t>(kernel_)], streamKey_, nonce, 0, data, len);
}

void Adiantum::Encrypt(const uint8_t* tweak, std::size_t tweakLen, uint8_t* data, std::size_t len) {
  const std::size_t bulkLen = len - 16;
  uint8_t* right = data + bulkLen;
  uint64_t ht[2], h[2], r[2] = {load64(right), load64(right + 8)};
  hashTweak(tweak, tweakLen, bulkLen, ht);
  hashBulk(data, bulkLen, h);
  add128(h, ht);
  add128(r, h);  // P_M = P_R + H(T, P_L)
  uint8_t nonce[24] = {};
  store64(nonce, r[0]);
  store64(nonce + 8, r[1]);
  int outl = 0;
  if (EVP_EncryptUpdate(enc_, nonce, &outl, nonce, 16) != 1 || outl != 16) {  // C_M = E(P_M)
    OPENSSL_cleanse(nonce, sizeof nonce);
    throw core::Error("adiantum: AES-256 failed");
  }
  nonce[16] = 1;
  StreamXor(nonce, data, bulkLen);  // C_L
  r[0] = load64(nonce);
  r[1] = load64(nonce + 8);
  hashBulk(data, bulkLen, h);
  add128(h, ht);
  sub128(r, h);  // C_R = C_M - H(T, C_L)
  store64(right, r[0]);
  store64(right + 8, r[1]);
}

void Adiantum::Decrypt(const uint8_t* tweak, std::size_t tweakLen, uint8_t* data, std::size_t len) {
  const std::size_t bulkLen = len - 16;
  uint8_t* right = data + bulkLen;
  uint64_t ht[2], h[2], r[2] = {load64(right), load64(right + 8)};
  hashTweak(tweak, tweakLen, bulkLen, ht);
  hashBulk(data, bulkLen, h);
  add128(h, ht);
  add128(r, h);  // C_M = C_R + H(T, C_L)
  uint8_t nonce[24] = {};
  store64(nonce, r[0]);
  store64(nonce + 8, r[1]);
  nonce[16] = 1;
  StreamXor(nonce, data, bulkLen);  // P_L
  int outl = 0;
  if (EVP_DecryptUpdate(dec_, nonce, &outl, nonce, 16) != 1 || outl != 16) {  // P_M = D(C_M)
    OPENSSL_cleanse(nonce, sizeof nonce);
    throw core::Error("adiantum: AES-256 failed");
  }
  r[0] = load64(nonce);
  r[1] = load64(nonce + 8);
  hashBulk(data, bulkLen, h);
  add128(h, ht);
  sub128(r, h);  // P_R = P_M - H(T, P_L)
  store64(right, r[0]);
  store64(right + 8, r[1]);
}

}  // namespace zlm::crypto
