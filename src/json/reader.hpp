// Reading JSON text into boost::json values with every number held as the
// double nearest to its decimal text. Invalid UTF-8 inside strings is kept as
// U+FFFD. Nesting is bounded (kMaxDepth) so that nothing built here is deep
// enough for a recursive walk over it (writing, copying, destroying) to run
// out of stack.
#pragma once

#include <boost/json/value.hpp>
#include <cstddef>
#include <string_view>

#include "common/error.hpp"

namespace kb::json {

// The deepest nesting of arrays and objects a value read here may have: far
// beyond any real coordinates or settings, far below what a thread's stack
// can walk. The object of a member read adds one level of its own, so each
// member value may nest kMaxDepth levels too. Deeper text fails with
// "JSON nested too deeply".
inline constexpr std::size_t kMaxDepth = 64;

// Text holding exactly one JSON value, white space around it allowed.
Result<boost::json::value> ReadValue(std::string_view text);

// The first JSON value of text: white space before it is skipped and anything
// after it is ignored. Empty or blank text fails.
Result<boost::json::value> ReadFirstValue(std::string_view text);

// Receives the members of a top-level object one by one, in the order they
// are written, duplicates included. number_text is the literal text of a
// number member (empty for every other kind), for callers that need integers.
class MemberSink {
 public:
  // Whether the member named key is wanted at all; the value of an unwanted
  // member is checked for syntax only and never built.
  virtual bool Wants(std::string_view key) = 0;
  virtual bool OnMember(std::string_view key, boost::json::value&& value,
                        std::string_view number_text) = 0;

 protected:
  ~MemberSink() = default;
};

enum class TopLevel { Object, Null };

// Reads the first JSON value of text (as ReadFirstValue does). When it is an
// object, each member goes to sink; a member the sink refuses (false) fails
// the read. JSON null succeeds without members; any other value fails.
Result<TopLevel> ReadFirstObjectMembers(std::string_view text, MemberSink& sink);

// "object", "array", "string", "number", "boolean" or "null".
const char* KindName(const boost::json::value& v);

}  // namespace kb::json
