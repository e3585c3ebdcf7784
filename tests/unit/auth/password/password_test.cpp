// bcrypt: the stored form, the 72-byte limit and the accepted version prefixes.
#include "auth/password/password.hpp"

#include <gtest/gtest.h>

namespace kb::password {
namespace {

// The 64 characters bcrypt writes its salt and digest in. The '$' separator is not among them, so
// a stray one in the body of a hash is caught too.
constexpr std::string_view kAlphabet =
    "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

TEST(Password, HashHasVersion2aCost10AndAFreshSalt) {
  auto first = HashPassword("correct horse");
  auto second = HashPassword("correct horse");
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(second);
  EXPECT_EQ(first->size(), 60u);
  EXPECT_TRUE(first->starts_with("$2a$10$")) << *first;
  // Offset 7 skips "$2a$10$"; the other 53 characters are 22 of salt and 31 of digest.
  EXPECT_EQ(first->find_first_not_of(kAlphabet, 7), std::string::npos) << *first;
  EXPECT_NE(first->substr(7, 22), second->substr(7, 22));
  EXPECT_TRUE(CheckPassword("correct horse", *first));
  EXPECT_TRUE(CheckPassword("correct horse", *second));
  EXPECT_FALSE(CheckPassword("correct horsE", *first));
  EXPECT_FALSE(CheckPassword("", *first));
}

TEST(Password, RefusesPasswordsOverSeventyTwoBytes) {
  struct Case {
    std::size_t bytes;
    bool accepted;
  } cases[] = {{0, true}, {72, true}, {73, false}, {200, false}};
  // 72 bytes is the last length taken and 73 the first refused; an empty password is hashed like
  // any other.
  for (const auto& c : cases) {
    auto hash = HashPassword(std::string(c.bytes, 'p'));
    EXPECT_EQ(hash.has_value(), c.accepted) << c.bytes;
    if (!hash) {
      EXPECT_EQ(hash.error().message, "bcrypt: password length exceeds 72 bytes");
    }
  }
}

TEST(Password, PasswordsWithANulByteAreNeverCutShort) {
  // bcrypt's C interface would end the password at the NUL and hash less
  // than the caller gave.
  auto prefix = HashPassword("abc");
  ASSERT_TRUE(prefix);
  // The lengths are given because a string built from a bare literal would itself stop at the
  // first NUL.
  const std::string cases[] = {
      std::string("abc\0defgh", 8),
      std::string("\0\0\0\0\0\0\0\0", 8),
      std::string("abc\0", 4),
  };
  for (const auto& password : cases) {
    auto hash = HashPassword(password);
    EXPECT_FALSE(hash) << password.size();
    if (!hash) {
      EXPECT_EQ(hash.error().message, "bcrypt: password contains a NUL byte");
    }
    // Cut at its NUL, "abc\0" would become "abc" and match this hash.
    EXPECT_FALSE(CheckPassword(password, *prefix)) << password.size();
  }
}

TEST(Password, OnlyTheFirstSeventyTwoBytesCount) {
  std::string password(72, 'x');
  auto hash = HashPassword(password);
  ASSERT_TRUE(hash);
  // Checking is laxer than hashing: these 76 bytes would be refused by HashPassword, yet they
  // match because the first 72 are the same.
  EXPECT_TRUE(CheckPassword(password + "tail", *hash));
  // One byte fewer, 71, changes what bcrypt reads, so it must not match.
  EXPECT_FALSE(CheckPassword(password.substr(1), *hash));
}

TEST(Password, AcceptsEveryStandardVersionPrefix) {
  // One computation under three version letters; 8-bit bytes included.
  const std::string password = "p\xc3\xa4ssw\xff rd";
  auto hash = HashPassword(password);
  ASSERT_TRUE(hash);
  for (char version : {'a', 'b', 'y'}) {
    std::string stored = *hash;
    // Index 2 is the letter in "$2a$"; salt and digest stay as they were.
    stored[2] = version;
    EXPECT_TRUE(CheckPassword(password, stored)) << stored;
  }
}

TEST(Password, MalformedStoredHashesNeverMatch) {
  auto hash = HashPassword("password123");
  ASSERT_TRUE(hash);
  // Spoils a single character of a valid hash, so that a refusal can be put down to that position.
  auto with = [&](std::size_t at, char c) {
    std::string s = *hash;
    s[at] = c;
    return s;
  };
  // The case at index 59 picks a letter other than the one present; a fixed letter could leave the
  // hash intact and matching.
  const std::string cases[] = {
      "",
      hash->substr(0, 59),
      *hash + "x",
      with(2, 'x'),                      // $2x$
      with(1, '3'),                      // $3a$
      with(0, '#'),
      with(4, '9'),                      // cost 90
      "$2a$03" + hash->substr(6),        // cost below 4
      with(10, '!'),                     // not in the salt alphabet
      with(59, hash->at(59) == 'a' ? 'b' : 'a'),
      "password123",
  };
  for (const auto& stored : cases) {
    EXPECT_FALSE(CheckPassword("password123", stored)) << stored;
  }
}

}  // namespace
}  // namespace kb::password
