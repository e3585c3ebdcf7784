// The rows of an imported CSV file read into requests: the header names the
// columns (the stored record's JSON member names, in any order), and each
// row is decoded and validated with the single-record rules. Members the
// server sets (organization_id, created_at) are accepted and ignored; id,
// when given, names the record the row updates.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "models/validator.hpp"
#include "service/import_service.hpp"

namespace kb::handlers {

// Reads rows for Request, whose columns are those of the stored record
// (records.hpp) named at construction.
template <class Request>
class ImportRows {
 public:
  ImportRows(std::span<const std::string_view> columns, const models::Validator& validator)
      : columns_(columns), validator_(validator) {}

  // Takes the header row; problems are reported as row 0. False when the
  // header is unusable (nothing after it can be read).
  bool Header(std::span<const std::string_view> names, std::vector<service::RowProblem>& problems);

  // Reads one row (number from 1): its request into rows, or its problems.
  void Row(std::int64_t number, std::span<const std::string_view> fields,
           std::vector<service::ImportRow<Request>>& rows,
           std::vector<service::RowProblem>& problems) const;

 private:
  // The field of the column named name, nullopt when the header has no
  // such column or the row leaves it empty.
  std::optional<std::string_view> Field(std::span<const std::string_view> fields,
                                        std::string_view name) const;

  std::span<const std::string_view> columns_;
  const models::Validator& validator_;
  std::vector<std::string> header_;  // the file's column names, in its order
};

}  // namespace kb::handlers
