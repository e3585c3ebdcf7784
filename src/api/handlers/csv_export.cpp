// The export's body source: rows rendered a few hundred at a time, the next
// part read once the rows before it have been taken.
#include "api/handlers/csv_export.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "models/csv_forms.hpp"
#include "models/records.hpp"

namespace kb::handlers {

namespace {

using boost::asio::awaitable;

// Holds one part at a time: at_ is the next row to render, and next_ is the key of the part after
// rows_, empty once rows_ is the last.
template <class Record, class Key>
class ExportRest final : public http::BodySource {
 public:
  ExportRest(ReadPart<Record, Key> read, models::Part<Record, Key> first)
      : read_(std::move(read)), rows_(std::move(first.page)), next_(std::move(first.next)) {}

  awaitable<Result<bool>> Next(std::string& out) override {
    if (at_ == rows_.size() && next_) {
      auto part = co_await read_(std::move(next_), kExportPart);
      if (!part) co_return Fail(std::move(part.error()));
      rows_ = std::move(part->page);
      next_ = std::move(part->next);
      at_ = 0;
    }
    // With a last part of 1200 rows the calls append 500, 500 and 200 rows, and the third returns
    // false. False can therefore arrive together with rows in out, which still belong to the
    // answer.
    const std::size_t stop = std::min(rows_.size(), at_ + kRowsPerPiece);
    for (; at_ < stop; ++at_) models::AppendCsvRow(out, rows_[at_]);
    if (at_ < rows_.size() || next_) co_return true;
    // Swapping with an empty vector releases the storage, which clear() would keep.
    std::vector<Record>().swap(rows_);
    co_return false;
  }

 private:
  // Rows rendered per piece: a small share of a connection's send budget.
  static constexpr std::size_t kRowsPerPiece = 500;

  ReadPart<Record, Key> read_;
  std::vector<Record> rows_;
  std::size_t at_ = 0;
  std::optional<Key> next_;
};

}  // namespace

template <class Record, class Key>
awaitable<void> AnswerExport(http::Response& res, const FailureStatuses& failure,
                             ReadPart<Record, Key> read) {
  // The first part is read before the status is set, so a failure here can still be answered as a
  // JSON error; later parts are read from Next, after the 200 is chosen.
  auto first = co_await read(std::nullopt, kExportPart);
  if (!first) co_return WriteFailure(res, failure, first.error());
  res.status = 200;
  res.content_type = kCsvContentType;
  res.ClearBody();
  res.written = true;
  models::AppendCsvHeader<Record>(res.body);
  res.rest = std::make_shared<ExportRest<Record, Key>>(std::move(read), std::move(*first));
}

// The template's body is in this source file, so other files can link only to the instantiations
// listed here; another record type needs its own.
template awaitable<void> AnswerExport(http::Response&, const FailureStatuses&,
                                      ReadPart<models::Item, models::NameKey>);
template awaitable<void> AnswerExport(http::Response&, const FailureStatuses&,
                                      ReadPart<models::StorageLocation, models::NameKey>);
template awaitable<void> AnswerExport(http::Response&, const FailureStatuses&,
                                      ReadPart<models::ItemPlacement, models::PlacementKey>);

}  // namespace kb::handlers
