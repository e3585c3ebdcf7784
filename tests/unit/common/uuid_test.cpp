// Identifier text forms: parsing the accepted inputs and writing the canonical one.
#include "common/uuid.hpp"

#include <gtest/gtest.h>

namespace kb {
namespace {

constexpr std::string_view kCanonical = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

TEST(UuidTest, AcceptedFormsParseToTheSameIdentifier) {
  const std::string_view forms[] = {
      "6ba7b810-9dad-11d1-80b4-00c04fd430c8",
      "6BA7B810-9DAD-11D1-80B4-00C04FD430C8",
      "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}",
      "x6ba7b810-9dad-11d1-80b4-00c04fd430c8y",
      "urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8",
      "URN:UUID:6ba7b810-9dad-11d1-80b4-00c04fd430c8",
      "6ba7b8109dad11d180b400c04fd430c8",
  };
  for (std::string_view form : forms) {
    const auto parsed = Uuid::Parse(form);
    ASSERT_TRUE(parsed) << form;
    EXPECT_EQ(parsed->ToString(), kCanonical) << form;
  }
}

TEST(UuidTest, OtherTextIsRefused) {
  const std::string_view inputs[] = {
      "",
      "6ba7b810-9dad-11d1-80b4-00c04fd430c",    // 35 characters
      "6ba7b810-9dad-11d1-80b4-00c04fd430c80",  // 37 characters
      "6ba7b810x9dad-11d1-80b4-00c04fd430c8",   // wrong separator
      "6ba7b8109-dad-11d1-80b4-00c04fd430c8",   // hyphen misplaced
      "6ba7b810-9dad-11d1-80b4-00c04fd430cg",   // not hex
      "urn:uuix:6ba7b810-9dad-11d1-80b4-00c04fd430c8",
      "{6ba7b8109dad11d180b400c04fd430c8}",  // braces need the hyphens
      "6ba7b8109dad11d180b400c04fd430c",
      " 6ba7b8109dad11d180b400c04fd430c8",
      "+ba7b810-9dad-11d1-80b4-00c04fd430c8",
  };
  for (std::string_view input : inputs) EXPECT_FALSE(Uuid::Parse(input)) << input;
}

TEST(UuidTest, NewV4CarriesVersionAndVariant) {
  const Uuid a = Uuid::NewV4();
  const Uuid b = Uuid::NewV4();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.bytes()[6] >> 4, 4);
  EXPECT_EQ(a.bytes()[8] & 0xC0, 0x80);
  const std::string text = a.ToString();
  EXPECT_EQ(text[14], '4');
  EXPECT_EQ(Uuid::Parse(text), a);
}

TEST(UuidTest, ZeroAndAppend) {
  EXPECT_TRUE(Uuid().IsZero());
  EXPECT_FALSE(Uuid::Parse(kCanonical)->IsZero());
  std::string out = "id=";
  Uuid().AppendTo(out);
  EXPECT_EQ(out, "id=00000000-0000-0000-0000-000000000000");
}

}  // namespace
}  // namespace kb
