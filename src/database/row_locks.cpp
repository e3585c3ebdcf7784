// Reading a statement text for the words that take row locks, once per text.
#include "database/row_locks.hpp"

#include <cctype>

namespace kb::database {

namespace {

bool WordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool SameWord(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) != upper[i]) return false;
  }
  return true;
}

}  // namespace

bool MayWaitOnRowLocks(std::string_view sql) {
  // Word by word, outside quoted literals and identifiers: UPDATE (also
  // FOR [NO KEY] UPDATE), DELETE and FOR [KEY] SHARE.
  char quote = 0;
  std::size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
      ++i;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      ++i;
      continue;
    }
    if (!WordChar(c)) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < sql.size() && WordChar(sql[end])) ++end;
    const std::string_view word = sql.substr(i, end - i);
    if (SameWord(word, "UPDATE") || SameWord(word, "DELETE") || SameWord(word, "SHARE")) {
      return true;
    }
    i = end;
  }
  return false;
}

bool RowLockClasses::MayWait(std::string_view sql) {
  if (auto known = known_.find(sql); known != known_.end()) return known->second;
  const bool waits = MayWaitOnRowLocks(sql);
  if (known_.size() < kMostTexts) known_.emplace(std::string(sql), waits);
  return waits;
}

}  // namespace kb::database
