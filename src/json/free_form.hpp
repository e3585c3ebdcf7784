// Free-form JSON values (objects of any shape): written compactly with the
// members of every object sorted by key and numbers in their shortest form,
// and read back with every number as a double. The writer recurses once per
// level: every free-form value is either read by json/reader.hpp, which
// refuses nesting beyond kMaxDepth, or built by our own code, so the depth it
// walks stays small.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace kb::json {

// Appends v: objects with sorted keys (nested ones too), numbers of any stored
// kind written as doubles are, strings escaped as AppendString does.
void AppendValue(std::string& out, const boost::json::value& v);
void AppendObject(std::string& out, const boost::json::object& o);

// The compact sorted JSON text of o, as a column or a log field stores it.
std::string EncodeObject(const boost::json::object& o);

// Reads text holding exactly one JSON value (white space around it allowed).
// JSON null gives nullopt, an object gives the object (numbers as doubles);
// any other value, malformed text or nesting beyond kMaxDepth (a column
// written before that bound) fails with a message saying why.
Result<std::optional<boost::json::object>> DecodeOptionalObject(std::string_view text);

}  // namespace kb::json
