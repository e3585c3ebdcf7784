// The record-at-a-time CSV reader.
#include "csv/reader.hpp"

#include <cstring>

#include "json/utf8.hpp"

namespace kb::csv {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

void Reader::Feed(std::string_view bytes) {
  // What was read is dropped once it is most of the buffer, so the buffer
  // holds about one feed and the unfinished record.
  if (pos_ > 0 && pos_ >= buffer_.size() / 2) {
    // Erasing moves the unread rest to the front. Waiting until at least half is read keeps that
    // move about as small as what is dropped: with 100 bytes held, nothing moves at position 49,
    // and at 50 the other 50 do.
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  buffer_.append(bytes);
}

Result<bool> Reader::Next() {
  if (!mark_checked_) {
    const std::string_view start = std::string_view(buffer_).substr(pos_);
    // The mark may be split between feeds, and no bytes at all also count as its beginning, so the
    // decision waits. After Finish a partial mark is left to Parse as ordinary text.
    if (start.size() < kByteOrderMark.size() && !finished_ && kByteOrderMark.starts_with(start)) {
      return false;
    }
    if (start.starts_with(kByteOrderMark)) pos_ += kByteOrderMark.size();
    mark_checked_ = true;
  }
  for (;;) {
    if (pos_ == buffer_.size()) return false;
    // Counted before parsing so that RecordNumber() names the record an error is in. An unfinished
    // record is uncounted again below, since the next call parses it from its start.
    ++record_;
    auto step = Parse();
    if (!step) return std::unexpected(std::move(step.error()));
    if (*step == Step::More) {
      --record_;
      if (buffer_.size() - pos_ > kMaxRecordBytes) {
        ++record_;
        return Fail(Error::Validation("row is longer than 1 MiB"));
      }
      return false;
    }
    if (*step == Step::Record) return true;
  }
}

Result<Reader::Step> Reader::Parse() {
  const char* const data = buffer_.data();
  const std::size_t n = buffer_.size();
  std::size_t p = pos_;
  text_.clear();
  ends_.clear();
  bool quoted_any = false;
  // Ends the field; gives whether the record ended with it (p past the
  // line end) or a comma follows (p past the comma), or More.
  enum class After { Comma, LineEnd, More };
  auto separator = [&](std::size_t& at) -> Result<After> {
    if (at == n) return finished_ ? After::LineEnd : After::More;
    if (data[at] == ',') {
      ++at;
      return After::Comma;
    }
    if (data[at] == '\n') {
      ++at;
      return After::LineEnd;
    }
    if (data[at] == '\r') {
      // A carriage return as the last byte so far may be half of a CRLF. Deciding now would leave
      // the line feed to be read as an extra blank line.
      if (at + 1 == n) return finished_ ? (++at, After::LineEnd) : After::More;
      if (data[at + 1] == '\n') {
        at += 2;
        return After::LineEnd;
      }
    }
    return Fail(Error::Validation("unexpected text after a closing quote"));
  };
  for (;;) {
    After after;
    if (p < n && data[p] == '"') {
      quoted_any = true;
      ++p;
      for (;;) {
        const void* quote = std::memchr(data + p, '"', n - p);
        if (quote == nullptr) {
          if (finished_) return Fail(Error::Validation("a quoted field is not closed"));
          return Step::More;
        }
        const std::size_t at = static_cast<const char*>(quote) - data;
        text_.append(data + p, at - p);
        p = at + 1;
        // This quote may close the field or be the first of a doubled pair whose second half has
        // not arrived; only the next byte, or Finish, tells which.
        if (p == n && !finished_) return Step::More;
        if (p < n && data[p] == '"') {
          text_.push_back('"');
          ++p;
          continue;
        }
        break;
      }
      auto sep = separator(p);
      if (!sep) return std::unexpected(std::move(sep.error()));
      after = *sep;
    } else {
      std::size_t at = p;
      while (at < n && data[at] != ',' && data[at] != '\n' && data[at] != '"') ++at;
      if (at < n && data[at] == '"') {
        return Fail(Error::Validation("a quote inside a field that does not start with one"));
      }
      if (at == n && !finished_) return Step::More;
      std::size_t end = at;
      if (at < n && data[at] == '\n' && end > p && data[end - 1] == '\r') --end;
      text_.append(data + p, end - p);
      if (at == n) {
        p = at;
        after = After::LineEnd;
      } else {
        p = at + 1;
        after = data[at] == ',' ? After::Comma : After::LineEnd;
      }
    }
    if (after == After::More) return Step::More;
    // Offsets are kept rather than views because text_ may still reallocate as it grows. The line
    // a,"b""c", gives the text ab"c with ends 1, 4 and 4, hence the fields a, b"c and an empty
    // one.
    ends_.push_back(text_.size());
    if (after == After::LineEnd) break;
  }
  const std::string_view raw(data + pos_, p - pos_);
  // Only a complete record moves pos_; each return of More above leaves it, so the record is
  // parsed again from its first byte once more has been fed.
  pos_ = p;
  // The same bound as for a record still arriving, however the bytes came.
  if (raw.size() > kMaxRecordBytes) return Fail(Error::Validation("row is longer than 1 MiB"));
  // Checking the whole record at once means a character split between two feeds is not judged by
  // its first half.
  if (!json::IsValidUtf8(raw)) return Fail(Error::Validation("the text is not UTF-8"));
  // A line holding just "" has the same empty text as a blank line, but its quotes make it a
  // record with one empty field.
  if (ends_.size() == 1 && text_.empty() && !quoted_any) return Step::Blank;
  fields_.clear();
  std::size_t start = 0;
  for (const std::size_t end : ends_) {
    fields_.emplace_back(std::string_view(text_).substr(start, end - start));
    start = end;
  }
  return Step::Record;
}

}  // namespace kb::csv
