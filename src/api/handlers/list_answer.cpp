// The lists' body source: records rendered a few hundred at a time in the
// answer's form, the next part read once the records before it have been
// taken.
#include "api/handlers/list_answer.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "models/csv_forms.hpp"
#include "models/json_forms.hpp"
#include "models/records.hpp"

namespace kb::handlers {

namespace {

using boost::asio::awaitable;

// How a list is written: what goes before its first record, between two and
// after the last.
struct JsonList {
  // Goes before each record but the first, counted over the whole list, so parts join without a
  // gap or a doubled comma.
  static constexpr std::string_view kSeparator = ",";
  static constexpr std::string_view kEnd = "]";
  template <class Record>
  static void Begin(std::string& out) {
    out += '[';
  }
  template <class Record>
  static void Append(std::string& out, const Record& record) {
    models::AppendJson(out, record);
  }
};

// The CSV counterpart of JsonList. Separator and end are empty, so whatever ends a row has to come
// from AppendCsvRow.
struct CsvRows {
  static constexpr std::string_view kSeparator = "";
  static constexpr std::string_view kEnd = "";
  template <class Record>
  static void Begin(std::string& out) {
    models::AppendCsvHeader<Record>(out);
  }
  template <class Record>
  static void Append(std::string& out, const Record& record) {
    models::AppendCsvRow(out, record);
  }
};

// The part of the answer after its opening, rendered in pieces on demand. It owns the reader and
// the current part, since the coroutine that made it is gone by the time it is used.
template <class Form, class Record, class Key>
class ListRest final : public http::BodySource {
 public:
  ListRest(ReadPart<Record, Key> read, models::Part<Record, Key> first)
      : read_(std::move(read)), rows_(std::move(first.page)), next_(std::move(first.next)) {}

  // Appends the next piece to out and returns true while more is to come. With 1200 rows and no
  // further part, the calls write 500, 500 and 200 rows; the third also writes the end and returns
  // false.
  awaitable<Result<bool>> Next(std::string& out) override {
    // A new part is fetched only when the rows held are used up and a key says more follow, so
    // nothing is read ahead of the client.
    if (at_ == rows_.size() && next_) {
      auto part = co_await read_(std::move(next_), kListPart);
      // The status has already been chosen by now, so the failure goes to whoever is drawing the
      // body instead of becoming a failure answer.
      if (!part) co_return Fail(std::move(part.error()));
      rows_ = std::move(part->page);
      next_ = std::move(part->next);
      // Must go back to zero with the new rows, or the start of the part would be skipped.
      at_ = 0;
    }
    const std::size_t stop = std::min(rows_.size(), at_ + kRowsPerPiece);
    for (; at_ < stop; ++at_) {
      if (!first_) out += Form::kSeparator;
      first_ = false;
      Form::Append(out, rows_[at_]);
    }
    // Rows exactly used up with a key left still count as more: the closing text must wait for the
    // last part.
    if (at_ < rows_.size() || next_) co_return true;
    // Swapping with an empty vector gives the memory back at once, where clear() would keep the
    // capacity until the source is destroyed.
    std::vector<Record>().swap(rows_);
    out += Form::kEnd;
    co_return false;
  }

 private:
  // Rows rendered per piece: a small share of a connection's send budget.
  static constexpr std::size_t kRowsPerPiece = 500;

  ReadPart<Record, Key> read_;
  std::vector<Record> rows_;
  // Index of the next row to render within rows_, never past its size while the list is being
  // written.
  std::size_t at_ = 0;
  // Spans all parts, unlike at_, so the first row of a later part still gets its separator.
  bool first_ = true;
  // Where the next part starts; empty once the part held is the last.
  std::optional<Key> next_;
};

// Reads the first part, then fills in the response and leaves the other rows to a ListRest. The
// reader is moved away only after that first read.
template <class Form, class Record, class Key>
awaitable<void> Answer(http::Response& res, const FailureStatuses& failure,
                       ReadPart<Record, Key> read, std::string_view contentType,
                       std::string_view none) {
  auto first = co_await read(std::nullopt, kListPart);
  // Comes before the response is touched, so a failed first read can still choose its own status.
  if (!first) co_return WriteFailure(res, failure, first.error());
  res.status = 200;
  res.content_type = contentType;
  res.ClearBody();
  res.written = true;
  // A form without a text for the empty list passes none as empty and goes on, which gives a CSV
  // export with no records its header row.
  if (first->page.empty() && !none.empty()) {
    res.body = none;
    co_return;
  }
  Form::template Begin<Record>(res.body);
  // Gets the first part already read, so its rows are not fetched twice.
  res.rest = std::make_shared<ListRest<Form, Record, Key>>(std::move(read), std::move(*first));
}

}  // namespace

template <class Record, class Key>
awaitable<void> AnswerList(http::Response& res, const FailureStatuses& failure,
                           ReadPart<Record, Key> read) {
  // The absent list, as the list read whole writes it.
  co_await Answer<JsonList>(res, failure, std::move(read), http::kJsonContentType, "null");
}

template <class Record, class Key>
awaitable<void> AnswerExport(http::Response& res, const FailureStatuses& failure,
                             ReadPart<Record, Key> read) {
  co_await Answer<CsvRows>(res, failure, std::move(read), kCsvContentType, {});
}

// The templates are defined in this source file, so a list of another record type needs a line
// here for each function it uses.
template awaitable<void> AnswerList(http::Response&, const FailureStatuses&,
                                    ReadPart<models::Item, models::NameKey>);
template awaitable<void> AnswerList(http::Response&, const FailureStatuses&,
                                    ReadPart<models::StorageLocation, models::NameKey>);
template awaitable<void> AnswerList(http::Response&, const FailureStatuses&,
                                    ReadPart<models::ItemPlacement, models::PlacementKey>);
template awaitable<void> AnswerExport(http::Response&, const FailureStatuses&,
                                      ReadPart<models::Item, models::NameKey>);
template awaitable<void> AnswerExport(http::Response&, const FailureStatuses&,
                                      ReadPart<models::StorageLocation, models::NameKey>);
template awaitable<void> AnswerExport(http::Response&, const FailureStatuses&,
                                      ReadPart<models::ItemPlacement, models::PlacementKey>);

}  // namespace kb::handlers
