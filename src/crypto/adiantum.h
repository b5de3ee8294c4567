#pragma once
// Adiantum (Crowley & Biggers): a length-preserving, tweakable wide-block
// cipher built from XChaCha12, AES-256, NH and Poly1305. The database files
// are encrypted with it block by block (see sqlite/vfs.h).
//
// The primitives are exposed as well so that each can be checked against the
// published test vectors on its own, with each kernel.
//
// Thread safety: the free functions may be called from any thread; one
// Adiantum instance is used by one thread at a time. Ownership: an instance
// holds its key material and wipes it when destroyed. Errors: core::Error when
// OpenSSL fails or a kernel is asked for that this processor cannot run.
#include <cstddef>
#include <cstdint>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace zlm::crypto {

// The instruction sets the bulk code may use. Each primitive takes its own
// fastest code within the set: ChaCha has generic, AVX2 and AVX-512 code, NH
// generic, SSE2 and AVX2 code (on x86-64 the generic ChaCha is SSE2 code too).
enum class Kernel { kGeneric, kSse2, kAvx2, kAvx512 };

// The fastest kernel this processor runs.
Kernel BestKernel();

// XORs the XChaCha12 keystream for key and the 24-byte nonce, starting at the
// 64-byte block number counter, into data.
void XChaCha12Xor(const uint8_t key[32], const uint8_t nonce[24], uint64_t counter, uint8_t* data, std::size_t len,
                  Kernel k = BestKernel());

// The NH hash (4 passes, 1072-byte key) of one message chunk of at most 1024
// bytes whose length is a multiple of 16; 32 bytes out.
void NHHash(const uint8_t key[1072], const uint8_t* msg, std::size_t len, uint8_t out[32], Kernel k = BestKernel());

// Poly1305 of msg under the 16-byte r key, plus the 16-byte mask (s).
void Poly1305Mac(const uint8_t key[16], const uint8_t mask[16], const uint8_t* msg, std::size_t len, uint8_t out[16]);

// NHPoly1305 (16-byte Poly1305 key then the 1072-byte NH key) of msg, unmasked.
void NHPoly1305(const uint8_t key[1088], const uint8_t* msg, std::size_t len, uint8_t out[16], Kernel k = BestKernel());

// Adiantum-XChaCha12-AES256 under one 32-byte key. Encrypt and Decrypt work in
// place on len >= 16 bytes, with a tweak of any length; they allocate nothing.
class Adiantum {
 public:
  explicit Adiantum(const uint8_t key[32], Kernel k = BestKernel());
  ~Adiantum();
  Adiantum(const Adiantum&) = delete;
  Adiantum& operator=(const Adiantum&) = delete;

  static constexpr std::size_t kMinLength = 16;

  void Encrypt(const uint8_t* tweak, std::size_t tweakLen, uint8_t* data, std::size_t len);
  void Decrypt(const uint8_t* tweak, std::size_t tweakLen, uint8_t* data, std::size_t len);

  // XORs the XChaCha12 keystream of the key given at construction, under
  // nonce, into data (used for pieces too short for the wide-block cipher).
  void StreamXor(const uint8_t nonce[24], uint8_t* data, std::size_t len) const;

 private:
  void hashTweak(const uint8_t* tweak, std::size_t tweakLen, std::size_t bulkLen, uint64_t out[2]) const;
  void hashBulk(const uint8_t* bulk, std::size_t bulkLen, uint64_t out[2]) const;
  void wipe();

  Kernel kernel_;
  uint8_t streamKey_[32];
  // Derived keys: AES key, tweak Poly1305 key, bulk Poly1305 key, NH key.
  uint8_t aesKey_[32];
  uint8_t tweakPolyKey_[16];
  uint8_t bulkPolyKey_[16];
  alignas(64) uint32_t nhKey_[3 * 268];  // NH key, spread for the vector code, then as it came
  EVP_CIPHER_CTX* enc_ = nullptr;
  EVP_CIPHER_CTX* dec_ = nullptr;
};

}  // namespace zlm::crypto
