// Entity tags and the conditional request headers that carry them
// (If-Match, If-None-Match): a strong tag derived from the bytes of an
// answer, and the comparisons RFC 9110 defines between a header's list and
// a current tag.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kb::http {

// The strong tag of a representation: its SHA-256, quoted. Derived from the
// bytes alone, so every instance gives the same tag for the same answer, at
// any time, and a tag changes exactly when the answer does.
std::string StrongTagOf(std::string_view representation);

// An If-Match or If-None-Match field value.
struct TagList {
  struct Tag {
    bool weak = false;
    std::string_view opaque;  // with its quotes, as written
  };
  bool any = false;  // "*"
  std::vector<Tag> tags;
  bool malformed = false;  // a member that is no entity tag: the list matches nothing

  // If-Match: strong comparison (a weak tag never matches). "*" matches.
  bool MatchesStrongly(std::string_view current) const;
  // If-None-Match: weak comparison (W/ is ignored on both sides). "*" matches.
  bool MatchesWeakly(std::string_view current) const;
};

// The field's list; nullopt when the field is absent. Views into value.
std::optional<TagList> ParseTagList(std::optional<std::string_view> value);

}  // namespace kb::http
