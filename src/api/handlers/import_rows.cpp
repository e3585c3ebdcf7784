// Header matching and row decoding of imported files.
#include "api/handlers/import_rows.hpp"

#include <algorithm>

#include "models/binding.hpp"

namespace kb::handlers {

// Takes the file's column names into header_, which Row and Field rely on, so it has to run before
// the first Row. It checks the whole header instead of stopping at the first fault: for
// "name,foo,name", with foo not among the columns, it reports foo as unknown and the second name
// as given twice, then returns false.
template <class Request>
bool ImportRows<Request>::Header(std::span<const std::string_view> names,
                                 std::vector<service::RowProblem>& problems) {
  // The list may already hold problems from the caller, so success is judged by whether it grew,
  // not by whether it is empty.
  const std::size_t before = problems.size();
  header_.clear();
  for (const std::string_view name : names) {
    if (std::find(columns_.begin(), columns_.end(), name) == columns_.end()) {
      problems.push_back({0, std::string(name), "unknown column"});
    } else if (std::find(header_.begin(), header_.end(), name) != header_.end()) {
      problems.push_back({0, std::string(name), "column given twice"});
    }
    // Kept even when the name was just reported, so that position i in header_ stays the position
    // of field i in a row.
    header_.emplace_back(name);
  }
  // The required columns are the members an empty request fails on.
  for (const auto& failure : validator_.Failures(Request{})) {
    // The validator's failure names are compared with the column names directly, so the two must
    // be spelled alike. A rule added to the request that an empty request breaks makes its column
    // required here too.
    if (std::find(header_.begin(), header_.end(), failure.name) == header_.end()) {
      problems.push_back({0, std::string(failure.name), "required column missing"});
    }
  }
  return problems.size() == before;
}

// Finds the column by a linear search of header_ and returns a view into the caller's fields, not
// a copy. It indexes fields with a header position, so Row must have compared the two sizes first.
template <class Request>
std::optional<std::string_view> ImportRows<Request>::Field(std::span<const std::string_view> fields,
                                                           std::string_view name) const {
  for (std::size_t i = 0; i < header_.size(); ++i) {
    if (header_[i] == name) {
      // An empty cell reads the same as a column the file does not have.
      if (fields[i].empty()) return std::nullopt;
      return fields[i];
    }
  }
  return std::nullopt;
}

template <class Request>
void ImportRows<Request>::Row(std::int64_t number, std::span<const std::string_view> fields,
                              std::vector<service::ImportRow<Request>>& rows,
                              std::vector<service::RowProblem>& problems) const {
  // Guards the indexing in Field. With three header names and two fields the message is "the row
  // has 2 fields, the header 3".
  if (fields.size() != header_.size()) {
    problems.push_back({number,
                        {},
                        "the row has " + std::to_string(fields.size()) + " fields, the header " +
                            std::to_string(header_.size())});
    return;
  }
  service::ImportRow<Request> row;
  row.row = number;
  // Without an id column, or with the cell empty, row.id stays unset and the row is still
  // accepted.
  if (const auto id = Field(fields, "id")) {
    row.id = Uuid::Parse(*id);
    if (!row.id) {
      problems.push_back({number, "id", "not a valid id"});
      return;
    }
  }
  const auto failed =
      models::DecodeFields([&](std::string_view name) { return Field(fields, name); }, row.request);
  // Decoding names a single column at most, and the row stops there, because validating a partly
  // filled request would report misleading problems.
  if (failed) {
    problems.push_back({number, std::string(*failed),
                        "the value does not read as this column's"
                        " type"});
    return;
  }
  auto failures = validator_.Failures(row.request);
  if (!failures.empty()) {
    // Unlike the earlier checks, validation can add several problems for one row.
    for (auto& failure : failures) {
      problems.push_back({number, std::string(failure.name), std::move(failure.details)});
    }
    return;
  }
  // Reached only when all checks passed, so rows never holds a row that also has a problem from
  // here.
  rows.push_back(std::move(row));
}

// The member templates are defined in this source file, so a new request type needs its own line
// here or its users will not link.
template class ImportRows<models::CreateItemRequest>;
template class ImportRows<models::CreateLocationRequest>;
template class ImportRows<models::PlaceItemRequest>;

}  // namespace kb::handlers
