// The import endpoints: the body's CSV read record by record as it arrives,
// rows handed to the import service a batch at a time, so neither the file
// nor its rows are ever held whole.
#include "api/handlers/import_handler.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "api/handlers/failure_statuses.hpp"
#include "api/handlers/import_rows.hpp"
#include "api/handlers/request_steps.hpp"
#include "csv/reader.hpp"
#include "json/string.hpp"
#include "models/binding.hpp"

namespace kb::handlers {

namespace {

// Rows per batch: thousands per statement, and a batch's records are all a
// request holds of the file besides one piece of its body.
constexpr std::size_t kRowsPerBatch = 5000;
// The problems an answer lists; past them the file is not read further.
constexpr std::size_t kMaxProblems = 100;

void WriteProblems(http::Response& res, std::vector<service::RowProblem> problems) {
  std::stable_sort(problems.begin(), problems.end(),
                   [](const auto& a, const auto& b) { return a.row < b.row; });
  if (problems.size() > kMaxProblems) problems.resize(kMaxProblems);
  std::string& json = res.JsonBody(422);
  json.append("{\"error\":\"Invalid rows\",\"rows\":[");
  for (std::size_t i = 0; i < problems.size(); ++i) {
    if (i > 0) json.push_back(',');
    json.append("{\"row\":").append(std::to_string(problems[i].row)).append(",\"column\":");
    if (problems[i].column.empty()) {
      json.append("null");
    } else {
      json::AppendString(json, problems[i].column);
    }
    json.append(",\"message\":");
    json::AppendString(json, problems[i].message);
    json.push_back('}');
  }
  json.append("]}");
}

}  // namespace

template <class Stored, class Request>
boost::asio::awaitable<void> ImportHandler::Import(http::Request& req, http::Response& res) {
  auto in = Admit(req, res);
  if (!in) co_return;
  const bool dryRun = req.QueryFirst("dry_run") == std::optional<std::string_view>("true");
  // Opened with the first batch, so a file refused at its header, or a
  // client slow to send its first rows, holds no database connection.
  std::unique_ptr<service::Import> import;

  ImportRows<Request> rows(models::JsonNames<Stored>(), validate_);
  csv::Reader csv;
  std::vector<service::RowProblem> problems;
  std::vector<service::ImportRow<Request>> batch;
  batch.reserve(kRowsPerBatch);
  bool header = false;
  bool unreadable = false;  // nothing further can be read
  auto flush = [&]() -> boost::asio::awaitable<Result<void>> {
    if (batch.empty()) co_return Result<void>{};
    if (!import) {
      auto begun = co_await importService_->Begin(req.Ctx(), in->caller.organizationID,
                                                  in->caller.actor, dryRun);
      if (!begun) co_return Fail(std::move(begun.error()));
      import = std::move(*begun);
    }
    auto found = co_await import->Add(req.Ctx(), std::move(batch), problems.empty());
    batch.clear();
    if (!found) co_return Fail(std::move(found.error()));
    problems.insert(problems.end(), std::make_move_iterator(found->begin()),
                    std::make_move_iterator(found->end()));
    co_return Result<void>{};
  };
  for (bool ended = false; !ended && !unreadable && problems.size() < kMaxProblems;) {
    auto piece = co_await req.Stream()->Next();
    // The engine answers a body it could not read (or nobody, when the
    // client left); this answer stands only if it does not.
    if (!piece) co_return WriteFailure(res, failures::kImport, piece.error());
    if (piece->empty()) {
      csv.Finish();
      ended = true;
    } else {
      csv.Feed(*piece);
    }
    while (!unreadable && problems.size() < kMaxProblems) {
      auto next = csv.Next();
      if (!next) {
        problems.push_back({csv.RecordNumber(), {}, std::move(next.error().message)});
        unreadable = true;
        break;
      }
      if (!*next) break;
      if (!header) {
        header = true;
        unreadable = !rows.Header(csv.Fields(), problems);
        continue;
      }
      rows.Row(csv.RecordNumber(), csv.Fields(), batch, problems);
      if (batch.size() >= kRowsPerBatch) {
        if (auto added = co_await flush(); !added) {
          co_return WriteFailure(res, failures::kImport, added.error());
        }
      }
    }
  }
  if (!header && problems.empty()) problems.push_back({0, {}, "the file has no header row"});
  if (!unreadable && problems.size() < kMaxProblems) {
    if (auto added = co_await flush(); !added) {
      co_return WriteFailure(res, failures::kImport, added.error());
    }
  }
  if (!problems.empty()) co_return WriteProblems(res, std::move(problems));
  service::ImportCounts none;
  auto counts = import ? co_await import->Finish(req.Ctx()) : Result<service::ImportCounts>(none);
  if (!counts) co_return WriteFailure(res, failures::kImport, counts.error());
  std::string& json = res.JsonBody(200);
  json.append("{\"created\":").append(std::to_string(counts->created));
  json.append(",\"updated\":").append(std::to_string(counts->updated)).push_back('}');
}

boost::asio::awaitable<void> ImportHandler::ImportItems(http::Request& req, http::Response& res) {
  co_await Import<models::Item, models::CreateItemRequest>(req, res);
}

boost::asio::awaitable<void> ImportHandler::ImportLocations(http::Request& req,
                                                            http::Response& res) {
  co_await Import<models::StorageLocation, models::CreateLocationRequest>(req, res);
}

boost::asio::awaitable<void> ImportHandler::ImportPlacements(http::Request& req,
                                                             http::Response& res) {
  co_await Import<models::ItemPlacement, models::PlaceItemRequest>(req, res);
}

std::shared_ptr<ImportHandler> NewImportHandler(
    std::shared_ptr<service::ImportService> importService) {
  return std::make_shared<ImportHandler>(std::move(importService));
}

}  // namespace kb::handlers
