#pragma once
// Adiantum (Crowley & Biggers): a length-preserving, tweakable wide-block
// cipher built from XChaCha12, AES-256, NH and Poly1305. The database files
// are encrypted with it block by block (see adiantum_vfs.h).
//
// The primitives are exposed as well so that each can be checked against the
// published test vectors on its own.
#include <cstddef>
#include <cstdint>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace zlm::crypto {

// XORs the XChaCha12 keystream for key and the 24-byte nonce, starting at the
// 64-byte block number counter, into data.
void xchacha12Xor(const uint8_t key[32], const uint8_t nonce[24], uint64_t counter, uint8_t* data,
                  std::size_t len);

// The NH hash (4 passes, 1072-byte key) of one message chunk of at most 1024
// bytes whose length is a multiple of 16; 32 bytes out.
void nhHash(const uint8_t key[1072], const uint8_t* msg, std::size_t len, uint8_t out[32]);

// Poly1305 of msg under the 16-byte r key, plus the 16-byte mask (s).
void poly1305Mac(const uint8_t key[16], const uint8_t mask[16], const uint8_t* msg, std::size_t len,
                 uint8_t out[16]);

// NHPoly1305 (16-byte Poly1305 key then the 1072-byte NH key) of msg, unmasked.
void nhPoly1305(const uint8_t key[1088], const uint8_t* msg, std::size_t len, uint8_t out[16]);

// Adiantum-XChaCha12-AES256 under one 32-byte key. encrypt and decrypt work in
// place on len >= 16 bytes, with a tweak of any length. One instance must not
// be used by two threads at once (it keeps OpenSSL cipher contexts); it
// allocates nothing per call. The key material is wiped on destruction.
class Adiantum {
 public:
  explicit Adiantum(const uint8_t key[32]);
  ~Adiantum();
  Adiantum(const Adiantum&) = delete;
  Adiantum& operator=(const Adiantum&) = delete;

  static constexpr std::size_t kMinLength = 16;

  void encrypt(const uint8_t* tweak, std::size_t tweakLen, uint8_t* data, std::size_t len);
  void decrypt(const uint8_t* tweak, std::size_t tweakLen, uint8_t* data, std::size_t len);

  // XORs the XChaCha12 keystream of the key given at construction, under
  // nonce, into data (used for pieces too short for the wide-block cipher).
  void streamXor(const uint8_t nonce[24], uint8_t* data, std::size_t len) const;

 private:
  void hashTweak(const uint8_t* tweak, std::size_t tweakLen, std::size_t bulkLen, uint64_t out[2]) const;
  void hashBulk(const uint8_t* bulk, std::size_t bulkLen, uint64_t out[2]) const;

  uint8_t streamKey_[32];
  // Derived keys: AES key, tweak Poly1305 key, bulk Poly1305 key, NH key.
  uint8_t aesKey_[32];
  uint8_t tweakPolyKey_[16];
  uint8_t bulkPolyKey_[16];
  alignas(64) uint32_t nhKey_[2 * 268];  // NH key, spread for the vector code
  EVP_CIPHER_CTX* enc_ = nullptr;
  EVP_CIPHER_CTX* dec_ = nullptr;
};

}  // namespace zlm::crypto
