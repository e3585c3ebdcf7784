// The entity tag and the two conditional header comparisons.
#include "http/entity_tag.hpp"

#include <gtest/gtest.h>

namespace kb::http {
namespace {

TEST(EntityTag, TheStrongTagIsTheQuotedDigestOfTheBytes) {
  EXPECT_EQ(StrongTagOf("abc"),
            "\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\"");
  EXPECT_NE(StrongTagOf("{\"a\":1}"), StrongTagOf("{\"a\":2}"));
}

TEST(EntityTag, HeaderListsCompareStronglyForIfMatchAndWeaklyForIfNoneMatch) {
  const std::string current = "\"t1\"";
  struct Case {
    const char* header;
    bool strong, weak;
  };
  const Case cases[] = {
      {"\"t1\"", true, true},
      {"*", true, true},
      {" * ", true, true},
      {"W/\"t1\"", false, true},
      {"\"t0\", \"t1\"", true, true},
      {"\"t0\",,\t\"t1\" ", true, true},
      {"\"t0\"", false, false},
      {"t1", false, false},              // no quotes: no entity tag
      {"\"t0\", t1", false, false},      // one malformed member spoils the list
      {"\"t 1\"", false, false},         // a space is no tag character
      {"\"t1\", *", false, false},       // "*" only stands alone
      {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    const auto list = ParseTagList(std::string_view(c.header));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->MatchesStrongly(current), c.strong);
    EXPECT_EQ(list->MatchesWeakly(current), c.weak);
  }
  EXPECT_FALSE(ParseTagList(std::nullopt));
}

}  // namespace
}  // namespace kb::http
