// The owned libpq result of one statement.
#include <libpq-fe.h>

#include <utility>

#include "common/decimal.hpp"
#include "database/handle.hpp"

namespace kb::database {

QueryResult::QueryResult(pg_result* result) : result_(result) {}

QueryResult::QueryResult(QueryResult&& other) noexcept
    : result_(std::exchange(other.result_, nullptr)) {}

QueryResult& QueryResult::operator=(QueryResult&& other) noexcept {
  if (this != &other) {
    if (result_ != nullptr) PQclear(result_);
    result_ = std::exchange(other.result_, nullptr);
  }
  return *this;
}

QueryResult::~QueryResult() {
  if (result_ != nullptr) PQclear(result_);
}

int QueryResult::Rows() const { return result_ != nullptr ? PQntuples(result_) : 0; }

int QueryResult::Columns() const { return result_ != nullptr ? PQnfields(result_) : 0; }

bool QueryResult::IsNull(int row, int column) const {
  return result_ == nullptr || PQgetisnull(result_, row, column) != 0;
}

std::string_view QueryResult::ColumnName(int column) const {
  const char* name = result_ != nullptr ? PQfname(result_, column) : nullptr;
  return name != nullptr ? std::string_view(name) : std::string_view();
}

std::string_view QueryResult::Get(int row, int column) const {
  // libpq gives NULL (and a place out of range) the length 0, so only a
  // non-empty value needs its bytes: two calls a value instead of three.
  if (result_ == nullptr) return {};
  const int length = PQgetlength(result_, row, column);
  if (length <= 0) return {};
  return {PQgetvalue(result_, row, column), static_cast<std::size_t>(length)};
}

Result<std::int64_t> QueryResult::RowsAffected() const {
  const char* text = result_ != nullptr ? PQcmdTuples(result_) : "";
  std::string_view count(text);
  if (count.empty()) return Fail("no RowsAffected available after the empty statement");
  auto value = ParseDecimal(count);
  if (!value) return Fail("unexpected rows-affected count: " + std::string(count));
  return *value;
}

}  // namespace kb::database
