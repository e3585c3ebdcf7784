// Reads CSV text as it arrives, record by record: RFC 4180 quoting (a field
// in double quotes may hold commas, line breaks and doubled quotes), CRLF or
// LF line ends, a UTF-8 byte-order mark at the start skipped, every record
// checked to be UTF-8. Only one record's bytes are held beyond what has been
// fed and not yet read, so a file of any length is read in bounded memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace kb::csv {

class Reader {
 public:
  // A record longer than this is refused: it is not a row anyone meant, and
  // holding it would let one row grow the memory without end.
  static constexpr std::size_t kMaxRecordBytes = 1 << 20;

  // Appends the next bytes of the text.
  void Feed(std::string_view bytes);
  // Says no more bytes follow: the last record may then end without a line end.
  void Finish() { finished_ = true; }

  // Reads the next complete record into Fields(): true when there is one,
  // false when more bytes are needed (or, after Finish, none are left). An
  // error (ErrorKind::Validation, a message for the client) when the text is
  // not CSV or not UTF-8; the record it is in is RecordNumber(). Lines with
  // nothing on them are skipped, though counted.
  Result<bool> Next();

  // The fields of the record Next read, valid until the next call of Feed or Next.
  const std::vector<std::string_view>& Fields() const { return fields_; }
  // The number of the record Next read or failed on: 0 for the first (the
  // header), 1 for the one after it.
  std::int64_t RecordNumber() const { return record_ - 1; }

 private:
  enum class Step { Record, More, Blank };
  // Parses one record from pos_: Record when complete, More when the bytes
  // end first, Blank for an empty line.
  Result<Step> Parse();

  std::string buffer_;
  std::size_t pos_ = 0;  // the start of the next record in buffer_
  bool finished_ = false;
  bool mark_checked_ = false;
  std::int64_t record_ = 0;  // records read or begun, blank lines included
  std::string text_;         // the current record's unquoted field texts, one after another
  std::vector<std::size_t> ends_;
  std::vector<std::string_view> fields_;
};

}  // namespace kb::csv
