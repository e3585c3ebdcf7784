// Identifier text forms: parsing the accepted inputs and writing the canonical one.
#include "common/uuid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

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

// Every byte value in every place of the canonical and the bare form: only a
// hex digit (either case) is taken where a digit goes, only '-' where a
// hyphen goes, and each digit lands in its own nibble.
TEST(UuidTest, EveryCharacterInEveryPlace) {
  const auto hexValue = [](int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  const std::string bare = "6ba7b8109dad11d180b400c04fd430c8";
  for (const std::string& form : {std::string(kCanonical), bare}) {
    for (std::size_t place = 0; place < form.size(); ++place) {
      const bool hyphen = form[place] == '-';
      // Which byte and nibble the place's digit is.
      const std::size_t digit =
          place - (hyphen ? 0 : std::count(form.begin(), form.begin() + place, '-'));
      for (int c = 0; c < 256; ++c) {
        std::string text = form;
        text[place] = static_cast<char>(c);
        const auto parsed = Uuid::Parse(text);
        if (hyphen) {
          EXPECT_EQ(parsed.has_value(), c == '-') << place << " " << c;
          continue;
        }
        const int value = hexValue(c);
        ASSERT_EQ(parsed.has_value(), value >= 0) << form << " " << place << " " << c;
        if (!parsed) continue;
        const auto expected = Uuid::Parse(form)->bytes();
        auto got = parsed->bytes();
        const std::uint8_t byte = got[digit / 2];
        const std::uint8_t before = expected[digit / 2];
        EXPECT_EQ(digit % 2 == 0 ? byte >> 4 : byte & 0xF, value) << place << " " << c;
        EXPECT_EQ(digit % 2 == 0 ? byte & 0xF : byte >> 4,
                  digit % 2 == 0 ? before & 0xF : before >> 4)
            << place << " " << c;
        // Every other byte as it was.
        got[digit / 2] = expected[digit / 2];
        EXPECT_EQ(got, expected) << place << " " << c;
      }
    }
  }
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
