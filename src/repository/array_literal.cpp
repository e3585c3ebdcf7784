// Building array literals element by element.
#include "repository/array_literal.hpp"

#include <utility>

namespace kb::repository {

// Builds the literal in one string that starts as "{"; a length above one therefore means an
// element is already there and a comma is due.
void ArrayLiteral::Separate() {
  if (text_.size() > 1) text_ += ',';
}

ArrayLiteral& ArrayLiteral::Add(std::string_view text) {
  Separate();
  text_ += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') text_ += '\\';
    text_ += c;
  }
  text_ += '"';
  return *this;
}

ArrayLiteral& ArrayLiteral::Add(const Uuid& id) {
  Separate();
  id.AppendTo(text_);
  return *this;
}

ArrayLiteral& ArrayLiteral::AddNull() {
  Separate();
  text_ += "NULL";
  return *this;
}

// Resets the text to "{" explicitly, because a moved-from string has unspecified content and
// Separate depends on its length.
std::string ArrayLiteral::Take() {
  text_ += '}';
  std::string taken = std::move(text_);
  text_.assign(1, '{');
  return taken;
}

}  // namespace kb::repository
