// bcrypt through libxcrypt.
//
// libxcrypt's "$2a$" applies a countermeasure for one historical bug that
// makes some passwords with 8-bit bytes hash differently from other bcrypt
// implementations. Every $2a$/$2b$/$2y$ hash elsewhere is the same computation,
// so the work is always done as $2b$ and only the version letter is written
// as the stored text requires.
#include "auth/password/password.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include <crypt.h>
#include <openssl/crypto.h>

namespace kb::password {

namespace {

constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashLength = 60;
constexpr std::size_t kSettingLength = 29;  // "$2b$10$" and 22 salt characters

bool RandomBytes(unsigned char* out, std::size_t size) {
  while (size > 0) {
    ssize_t got = getrandom(out, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// crypt_rn wants a NUL-terminated password; bcrypt reads at most 72 bytes of it.
struct PasswordText {
  std::array<char, kMaxPasswordBytes + 1> bytes{};
  explicit PasswordText(std::string_view password) {
    std::memcpy(bytes.data(), password.data(), std::min(password.size(), kMaxPasswordBytes));
  }
  ~PasswordText() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// The 60-character result of hashing password under a "$2b$" setting, or
// empty when libxcrypt refuses the setting.
std::string Compute(std::string_view password, const char* setting) {
  auto data = std::make_unique<crypt_data>();
  PasswordText text(password);
  const char* result = crypt_rn(text.bytes.data(), setting, data.get(), sizeof(crypt_data));
  std::string hash;
  if (result != nullptr && result[0] != '*' && std::strlen(result) == kHashLength) {
    hash.assign(result, kHashLength);
  }
  OPENSSL_cleanse(data.get(), sizeof(crypt_data));
  return hash;
}

// libxcrypt reads the password up to its first NUL, so a password holding one
// would be hashed cut short; such passwords are refused and never match.
bool HasNul(std::string_view password) { return password.find('\0') != std::string_view::npos; }

bool IsStandardVersion(std::string_view hash) {
  return hash.size() >= 4 && hash[0] == '$' && hash[1] == '2' &&
         (hash[2] == 'a' || hash[2] == 'b' || hash[2] == 'y') && hash[3] == '$';
}

}  // namespace

Result<std::string> HashPassword(std::string_view password) {
  if (password.size() > kMaxPasswordBytes) {
    return Fail("bcrypt: password length exceeds 72 bytes");
  }
  if (HasNul(password)) return Fail("bcrypt: password contains a NUL byte");
  unsigned char salt[kSaltBytes];
  if (!RandomBytes(salt, sizeof salt)) {
    return Fail(std::string("bcrypt: reading random salt: ") + std::strerror(errno));
  }
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$2b$", kCost, reinterpret_cast<const char*>(salt), sizeof salt, setting,
                       sizeof setting) == nullptr) {
    return Fail("bcrypt: could not make a salt");
  }
  std::string hash = Compute(password, setting);
  if (hash.empty()) return Fail("bcrypt: hashing failed");
  hash[2] = 'a';
  return hash;
}

bool CheckPassword(std::string_view password, std::string_view hash) {
  if (hash.size() != kHashLength || !IsStandardVersion(hash) || HasNul(password)) return false;
  char setting[kSettingLength + 1];
  std::memcpy(setting, hash.data(), kSettingLength);
  setting[2] = 'b';
  setting[kSettingLength] = '\0';
  std::string computed = Compute(password, setting);
  if (computed.size() != kHashLength) return false;
  // The hash part decides; the salt was taken from the stored text itself.
  return CRYPTO_memcmp(computed.data() + kSettingLength, hash.data() + kSettingLength,
                       kHashLength - kSettingLength) == 0;
}

}  // namespace kb::password
