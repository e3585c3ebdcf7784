// Row readers shared by the stores; records are read by their descriptors.
#include "repository/rows.hpp"

#include "json/free_form.hpp"

namespace kb::repository {

Result<void> RowReader::Outcome() && {
  if (failure_) return Fail(std::move(*failure_));
  return {};
}

Result<std::optional<models::JSON>> DecodeFreeForm(std::string_view raw) {
  if (raw.empty()) return std::optional<models::JSON>(models::JSON{});
  return json::DecodeOptionalObject(raw);
}

Result<void> RequireRowsAffected(const database::QueryResult& result, std::string_view notFound) {
  auto affected = result.RowsAffected();
  if (!affected) return Fail(Wrap("failed to get rows affected", affected.error()));
  if (*affected == 0) return Fail(std::string(notFound));
  return {};
}

}  // namespace kb::repository
