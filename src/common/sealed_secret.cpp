// Sealing secrets with AES-256-GCM.
#include "common/sealed_secret.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <memory>

#include "common/base64.hpp"

namespace kb {

namespace {

// Seal writes this prefix and Open demands it before decoding, so a changed value turns away every
// text sealed earlier.
constexpr std::string_view kVersion = "v1.";
// Hashed into the key: changing a single character gives another key, under which earlier sealed
// texts no longer open.
constexpr std::string_view kKeyLabel = "kelmo-brel-core sealed secrets v1";
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

unsigned char* Bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }
const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

SecretSealer::SecretSealer(std::string_view serviceSecret) {
  // The key is the SHA-256 of a label and the service secret, so it serves
  // this one purpose and says nothing about the secret that signs tokens.
  std::string material(kKeyLabel);
  material.push_back('\0');
  material.append(serviceSecret);
  SHA256(Bytes(std::string_view(material)), material.size(), key_.data());
}

Result<std::string> SecretSealer::Seal(std::string_view secret) const {
  // Nonce, ciphertext and tag share one buffer, and GCM ciphertext is as long as its plaintext: a
  // 20-byte secret takes 12 + 20 + 16 = 48 bytes.
  std::string sealed(static_cast<std::size_t>(kNonceBytes) + secret.size() + kTagBytes, '\0');
  unsigned char* nonce = Bytes(sealed);
  // GCM must not repeat a nonce under one key, so each call draws a new one; sealing the same
  // secret twice gives different texts.
  if (RAND_bytes(nonce, kNonceBytes) != 1) return Fail("failed to draw random bytes");
  Cipher ctx(EVP_CIPHER_CTX_new());
  int written = 0;
  int last = 0;
  // The order matters: the tag can be read only after the final step, and the chain stops at the
  // first call that fails.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nonce + kNonceBytes, &written, Bytes(secret),
                        static_cast<int>(secret.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), nonce + kNonceBytes + written, &last) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes,
                          nonce + kNonceBytes + secret.size()) != 1) {
    return Fail("failed to seal secret");
  }
  return std::string(kVersion) + Base64Encode(sealed);
}

Result<std::string> SecretSealer::Open(std::string_view sealed) const {
  if (!sealed.starts_with(kVersion)) return Fail("sealed secret of an unknown form");
  auto raw = Base64Decode(sealed.substr(kVersion.size()));
  // At least 28 bytes, nonce and tag alone, or the unsigned subtraction below would wrap round.
  if (!raw || raw->size() < static_cast<std::size_t>(kNonceBytes + kTagBytes)) {
    return Fail("sealed secret of an unknown form");
  }
  const std::size_t size = raw->size() - kNonceBytes - kTagBytes;
  std::string secret(size, '\0');
  unsigned char* nonce = Bytes(*raw);
  Cipher ctx(EVP_CIPHER_CTX_new());
  int written = 0;
  int last = 0;
  // The tag is set before the final step, which checks it; until that succeeds the decrypted bytes
  // are unverified, so a failure returns none of them.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), Bytes(secret), &written, nonce + kNonceBytes,
                        static_cast<int>(size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes,
                          nonce + kNonceBytes + size) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), Bytes(secret) + written, &last) != 1) {
    return Fail("sealed secret does not open with this service secret");
  }
  return secret;
}

}  // namespace kb
