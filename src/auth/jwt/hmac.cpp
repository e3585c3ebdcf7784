// HMAC-SHA-256/384/512 on OpenSSL's EVP_MAC.
#include "auth/jwt/hmac.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

namespace kb::jwt {

namespace {

// Keys one HMAC context per hash up front and signs on duplicates of them; Verify recomputes the
// MAC through Sign and compares. Setup failures do not surface in the constructor: they leave an
// empty slot, which Sign turns into an error and Verify into false.
const char* DigestName(Hash hash) {
  switch (hash) {
    case Hash::Sha256: return "SHA256";
    case Hash::Sha384: return "SHA384";
    case Hash::Sha512: return "SHA512";
  }
  return "SHA256";
}

// Returns a context the caller owns, or nullptr with nothing left to free.
EVP_MAC_CTX* Prepare(EVP_MAC* mac, Hash hash, std::string_view key) {
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  if (ctx == nullptr) return nullptr;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(DigestName(hash)),
                                       0),
      OSSL_PARAM_construct_end(),
  };
  // An empty key is legal for HMAC; OpenSSL wants a non-null pointer for it.
  static const unsigned char kEmpty = 0;
  const auto* bytes = key.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(key.data());
  if (EVP_MAC_init(ctx, bytes, key.size(), params) != 1) {
    EVP_MAC_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

}  // namespace

void HmacKeys::CtxFree::operator()(evp_mac_ctx_st* ctx) const { EVP_MAC_CTX_free(ctx); }

HmacKeys::HmacKeys(std::string_view key) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (mac == nullptr) return;
  for (Hash hash : {Hash::Sha256, Hash::Sha384, Hash::Sha512}) {
    // The Hash values 0 to 2 are the slots, so the enum and the array's size must change together.
    prepared_[static_cast<std::size_t>(hash)].reset(Prepare(mac, hash, key));
  }
  EVP_MAC_free(mac);
}

HmacKeys::~HmacKeys() = default;

Result<Mac> HmacKeys::Sign(Hash hash, std::string_view data) const {
  const auto& prepared = prepared_[static_cast<std::size_t>(hash)];
  if (!prepared) return Fail("hmac: key setup failed");
  // Finalising ends a context's computation, so the keyed original is never fed data and stays
  // reusable.
  std::unique_ptr<evp_mac_ctx_st, CtxFree> ctx(EVP_MAC_CTX_dup(prepared.get()));
  Mac mac;
  if (!ctx ||
      EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(data.data()),
                     data.size()) != 1 ||
      EVP_MAC_final(ctx.get(), mac.bytes.data(), &mac.size, mac.bytes.size()) != 1) {
    return Fail("hmac: signing failed");
  }
  return mac;
}

bool HmacKeys::Verify(Hash hash, std::string_view data, std::string_view signature) const {
  auto mac = Sign(hash, data);
  // The length must match first, since the comparison reads mac->size bytes from signature: with
  // SHA-256 a signature under 32 bytes would be read past its end.
  if (!mac || mac->size != signature.size()) return false;
  return CRYPTO_memcmp(mac->bytes.data(), signature.data(), mac->size) == 0;
}

}  // namespace kb::jwt
