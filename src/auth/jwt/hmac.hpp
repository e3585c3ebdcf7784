// HMAC under one fixed key for the three hashes tokens may name. The key is
// set up once; each signature works on a copy of the prepared state, so one
// HmacKeys serves any number of threads.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>

#include "auth/jwt/algorithm.hpp"
#include "common/error.hpp"

struct evp_mac_ctx_st;

namespace kb::jwt {

struct Mac {
  std::array<unsigned char, 64> bytes{};
  std::size_t size = 0;

  std::string_view View() const {
    return {reinterpret_cast<const char*>(bytes.data()), size};
  }
};

class HmacKeys {
 public:
  explicit HmacKeys(std::string_view key);
  ~HmacKeys();
  HmacKeys(const HmacKeys&) = delete;
  HmacKeys& operator=(const HmacKeys&) = delete;

  Result<Mac> Sign(Hash hash, std::string_view data) const;
  // Constant-time comparison of the expected MAC with signature.
  bool Verify(Hash hash, std::string_view data, std::string_view signature) const;

 private:
  struct CtxFree {
    void operator()(evp_mac_ctx_st* ctx) const;
  };
  std::array<std::unique_ptr<evp_mac_ctx_st, CtxFree>, 3> prepared_;
};

}  // namespace kb::jwt
