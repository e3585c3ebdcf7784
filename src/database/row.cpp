// The messages of typed row reading, and the look-up of a column by name.
#include "database/row.hpp"

namespace kb::database {

int Row::Find(std::string_view name) const {
  const int columns = result_.Columns();
  for (int column = 0; column < columns; ++column) {
    if (result_.ColumnName(column) == name) return column;
  }
  return -1;
}

std::string Row::Label(int column, std::string_view name) {
  if (name.empty()) return "column " + std::to_string(column);
  std::string label = "column \"";
  label.append(name).append("\"");
  return label;
}

std::string Row::Missing(int column) { return "missing column " + std::to_string(column); }

std::string Row::Invalid(const std::string& label, const char* kind, std::string_view raw) {
  std::string message = label;
  message.append(": invalid ").append(kind).append(" \"").append(raw).append("\"");
  return message;
}

}  // namespace kb::database
