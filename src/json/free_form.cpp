// Writing free-form JSON with sorted keys and reading it back as an object.
#include "json/free_form.hpp"

#include <algorithm>
#include <vector>

#include "json/number.hpp"
#include "json/reader.hpp"
#include "json/string.hpp"

namespace kb::json {
namespace {

// Writes JSON values as text through two functions that call each other, AppendObject for members
// and AppendValue for everything inside them, all appending to one output string. Decoding goes
// the other way, through ReadValue, and then narrows the result to an object or null. Keys are
// compared byte by byte, so the order does not depend on locale.
bool KeyLess(const boost::json::key_value_pair* a, const boost::json::key_value_pair* b) {
  return a->key() < b->key();
}

}  // namespace

void AppendObject(std::string& out, const boost::json::object& o) {
  out += '{';
  // Small objects are sorted on the stack; larger ones in a vector.
  constexpr std::size_t kInline = 16;
  // Pointers are sorted rather than members, so the const object keeps its own order. An object of
  // 16 members still fits here and one of 17 goes to the vector. Each nesting level has its own
  // array on the stack.
  const boost::json::key_value_pair* inline_members[kInline];
  std::vector<const boost::json::key_value_pair*> heap_members;
  const boost::json::key_value_pair** members = inline_members;
  if (o.size() > kInline) {
    heap_members.resize(o.size());
    members = heap_members.data();
  }
  std::size_t n = 0;
  for (const auto& member : o) members[n++] = &member;
  std::sort(members, members + n, KeyLess);
  for (std::size_t i = 0; i < n; ++i) {
    if (i != 0) out += ',';
    AppendString(out, members[i]->key());
    out += ':';
    AppendValue(out, members[i]->value());
  }
  out += '}';
}

void AppendValue(std::string& out, const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      out += "null";
      return;
    case boost::json::kind::bool_:
      out += v.get_bool() ? "true" : "false";
      return;
    case boost::json::kind::int64:
      // Integers beyond 2^53 may be rounded by the cast: 9007199254740993 is written as
      // 9007199254740992.
      AppendNumber(out, static_cast<double>(v.get_int64()));
      return;
    case boost::json::kind::uint64:
      AppendNumber(out, static_cast<double>(v.get_uint64()));
      return;
    case boost::json::kind::double_:
      AppendNumber(out, v.get_double());
      return;
    case boost::json::kind::string:
      AppendString(out, v.get_string());
      return;
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& element : v.get_array()) {
        if (!first) out += ',';
        first = false;
        AppendValue(out, element);
      }
      out += ']';
      return;
    }
    case boost::json::kind::object:
      AppendObject(out, v.get_object());
      return;
  }
}

std::string EncodeObject(const boost::json::object& o) {
  std::string out;
  out.reserve(64);
  AppendObject(out, o);
  return out;
}

Result<std::optional<boost::json::object>> DecodeOptionalObject(std::string_view text) {
  auto value = ReadValue(text);
  if (!value) return Fail(std::move(value.error()));
  // Null is a success holding an empty optional, which callers must tell apart from a failed
  // Result.
  if (value->is_null()) return std::optional<boost::json::object>();
  if (!value->is_object()) {
    // For the text "[1]" the message is "cannot decode JSON array into an object".
    return Fail(std::string("cannot decode JSON ") + KindName(*value) + " into an object");
  }
  return std::optional<boost::json::object>(std::move(value->get_object()));
}

}  // namespace kb::json
