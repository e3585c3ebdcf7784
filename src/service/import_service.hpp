// The import service: takes the rows of an imported file batch by batch,
// checks each against what the organization holds (the record an id names,
// the item and location a placement names, as the single-record routes
// look them up) and writes them inside one transaction: all or nothing.
// Once any row has a problem nothing more is written, and the transaction
// is rolled back; a dry run checks everything the same way and writes
// nothing either.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/context.hpp"
#include "common/error.hpp"
#include "common/uuid.hpp"
#include "models/actor.hpp"
#include "models/records.hpp"

namespace kb::repository {
class ImportRepository;
}  // namespace kb::repository

namespace kb::service {

// One row of a file as the caller read and checked it: its number (from 1,
// after the header), the id of the record it updates, if it names one, and
// the request it makes.
template <class Request>
struct ImportRow {
  std::int64_t row = 0;
  std::optional<Uuid> id;
  Request request;
};

// What is wrong with a row: the column (a member's JSON name, or empty for
// the row as a whole) and a message for the client.
struct RowProblem {
  std::int64_t row = 0;
  std::string column;
  std::string message;
};

struct ImportCounts {
  std::int64_t created = 0;
  std::int64_t updated = 0;
};

// One import in progress, holding its transaction; destroying it before
// Finish rolls everything back.
class Import {
 public:
  virtual ~Import() = default;

  // Checks the rows and, unless write is false (the caller found a problem
  // already), a problem was found before or it is a dry run, writes them.
  // Gives the problems found in these rows. The store's errors.
  virtual boost::asio::awaitable<Result<std::vector<RowProblem>>> Add(
      Context ctx, std::vector<ImportRow<models::CreateItemRequest>> rows, bool write) = 0;
  virtual boost::asio::awaitable<Result<std::vector<RowProblem>>> Add(
      Context ctx, std::vector<ImportRow<models::CreateLocationRequest>> rows, bool write) = 0;
  virtual boost::asio::awaitable<Result<std::vector<RowProblem>>> Add(
      Context ctx, std::vector<ImportRow<models::PlaceItemRequest>> rows, bool write) = 0;

  // What the rows created and updated (or would have, in a dry run),
  // committed unless it is a dry run. The commit's error.
  virtual boost::asio::awaitable<Result<ImportCounts>> Finish(Context ctx) = 0;
};

class ImportService {
 public:
  virtual ~ImportService() = default;

  // Opens an import into the organization, its changes made by actor. The
  // store's error.
  virtual boost::asio::awaitable<Result<std::unique_ptr<Import>>> Begin(Context ctx, Uuid orgID,
                                                                        models::Actor actor,
                                                                        bool dryRun) = 0;
};

std::shared_ptr<ImportService> NewImportService(
    std::shared_ptr<repository::ImportRepository> importRepo);

}  // namespace kb::service
