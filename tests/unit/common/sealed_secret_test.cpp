// Sealed secrets open with the key that sealed them and with no other, and
// standard base64 reads back what it wrote.
#include "common/sealed_secret.hpp"

#include <gtest/gtest.h>

#include "common/base64.hpp"

namespace kb {
namespace {

TEST(SecretSealer, OpensWhatItSealedAndNothingElse) {
  const SecretSealer sealer("service secret");
  const auto sealed = sealer.Seal("whsec_abc");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->find("whsec_abc"), std::string::npos);
  EXPECT_EQ(sealer.Open(*sealed).value(), "whsec_abc");
  // A fresh nonce each time: the same secret never seals the same way.
  EXPECT_NE(sealer.Seal("whsec_abc").value(), *sealed);

  EXPECT_FALSE(SecretSealer("another service secret").Open(*sealed));
  std::string changed = *sealed;
  changed[changed.size() / 2] = changed[changed.size() / 2] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(sealer.Open(changed));
  for (const char* text : {"", "v1.", "v1.AAAA", "v2." , "plain"}) {
    EXPECT_FALSE(sealer.Open(text)) << text;
  }
}

TEST(Base64, RoundTripsEveryLengthAndRefusesBrokenText) {
  EXPECT_EQ(Base64Encode(""), "");
  EXPECT_EQ(Base64Encode("f"), "Zg==");
  EXPECT_EQ(Base64Encode("fo"), "Zm8=");
  EXPECT_EQ(Base64Encode("foo"), "Zm9v");
  std::string bytes;
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(Base64Decode(Base64Encode(bytes)), bytes) << i;
    bytes.push_back(static_cast<char>(i * 37));
  }
  for (const char* text : {"Zg=", "Zg", "Z!==", "Zm9v Zm9v"}) {
    EXPECT_FALSE(Base64Decode(text)) << text;
  }
}

}  // namespace
}  // namespace kb
