// PostgreSQL array literals for statements that take a whole column of
// values as one parameter ("unnest($1::text[])"): one statement for any
// number of rows, so that its cost grows with the rows alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/uuid.hpp"

namespace kb::repository {

// "{"a","b \"c\"",NULL}": every element quoted, quotes and backslashes
// escaped, so that any text (braces, commas, white space, "NULL") reads
// back as it was.
class ArrayLiteral {
 public:
  ArrayLiteral& Add(std::string_view text);
  ArrayLiteral& Add(const Uuid& id);
  // NULL for an absent value.
  template <class T>
  ArrayLiteral& Add(const std::optional<T>& value) {
    return value ? Add(*value) : AddNull();
  }
  ArrayLiteral& AddNull();

  // The literal; the builder is empty again afterwards.
  std::string Take();

 private:
  void Separate();
  std::string text_ = "{";
};

}  // namespace kb::repository
