// Array literals: every text reads back as it was, NULL stays NULL.
#include "repository/array_literal.hpp"

#include <gtest/gtest.h>

namespace kb::repository {
namespace {

TEST(ArrayLiteral, ElementsAreQuotedAndEscaped) {
  const Uuid id = *Uuid::Parse("0F8B1C2D-3E4F-4A5B-8C6D-7E8F9A0B1C2D");
  ArrayLiteral array;
  EXPECT_EQ(array.Take(), "{}");
  array.Add("plain").Add("").Add("NULL").Add("a,b {c}").Add(R"(say "hi" \ bye)");
  array.Add(std::optional<std::string>()).Add(id).Add(std::optional<Uuid>());
  EXPECT_EQ(array.Take(), R"({"plain","","NULL","a,b {c}","say \"hi\" \\ bye",NULL,)"
                          R"(0f8b1c2d-3e4f-4a5b-8c6d-7e8f9a0b1c2d,NULL})");
  // Taking starts the next literal afresh.
  EXPECT_EQ(array.Add("x").Take(), R"({"x"})");
}

}  // namespace
}  // namespace kb::repository
