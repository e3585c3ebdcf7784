// Typed reading of one row of a statement's result, by column position or by
// column name: each value is decoded by the type asked for, and NULL reads
// only into an optional. A failure is the bare cause (a missing column, a
// NULL where a value is required, a malformed value) for the caller to wrap.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/decimal.hpp"
#include "common/error.hpp"
#include "common/timestamp.hpp"
#include "common/uuid.hpp"
#include "database/handle.hpp"

namespace kb::database {

// How a column's text is read as T: kKind names the type in messages,
// Decode(text, out) sets out, or gives false for text that is no T and
// leaves out as it was. Values are decoded straight into their destination,
// so that a text column of every row of a list is copied once.
template <class T>
struct ColumnDecoder;

// Sets out from a parser's answer; false for none.
template <class T>
bool Assign(std::optional<T> value, T& out) {
  if (!value) return false;
  out = *value;
  return true;
}

template <>
struct ColumnDecoder<std::string> {
  static constexpr const char* kKind = "text";
  static bool Decode(std::string_view text, std::string& out) {
    out.assign(text);
    return true;
  }
};

template <>
struct ColumnDecoder<Uuid> {
  static constexpr const char* kKind = "uuid";
  static bool Decode(std::string_view text, Uuid& out) { return Assign(Uuid::Parse(text), out); }
};

// A base-10 integer of 64 bits; text beyond that range is malformed.
template <>
struct ColumnDecoder<std::int64_t> {
  static constexpr const char* kKind = "integer";
  static bool Decode(std::string_view text, std::int64_t& out) {
    return Assign(ParseDecimal(text), out);
  }
};

template <>
struct ColumnDecoder<Timestamp> {
  static constexpr const char* kKind = "timestamp";
  static bool Decode(std::string_view text, Timestamp& out) {
    return Assign(Timestamp::Parse(text), out);
  }
};

class Row {
 public:
  Row(const QueryResult& result, int row)
      : result_(result), row_(row), columns_(result.Columns()) {}

  // T by position; std::optional<T> reads NULL as nullopt.
  template <class T>
  Result<T> Get(int column) const {
    T value{};
    if (auto read = Read(column, value); !read) return Fail(std::move(read.error()));
    return value;
  }

  // T by column name (the first column of that name).
  template <class T>
  Result<T> Get(std::string_view name) const {
    const int column = Find(name);
    if (column < 0) return Fail("no column \"" + std::string(name) + "\"");
    T value{};
    if (auto read = Decode(column, name, value); !read) return Fail(std::move(read.error()));
    return value;
  }

  // Get by position, decoded straight into out; out is left as it was when
  // the read fails.
  template <class T>
  Result<void> Read(int column, T& out) const {
    return Decode(column, {}, out);
  }

  // The position of the first column of that name, or -1.
  int Find(std::string_view name) const;
  bool IsNull(int column) const { return result_.IsNull(row_, column); }
  // The raw bytes; empty for NULL.
  std::string_view Raw(int column) const { return result_.Get(row_, column); }

 private:
  template <class T>
  struct Optional {
    static constexpr bool kIs = false;
    using Value = T;
  };
  template <class T>
  struct Optional<std::optional<T>> {
    static constexpr bool kIs = true;
    using Value = T;
  };

  // name is empty for a read by position; messages name the column the way
  // it was asked for.
  template <class T>
  Result<void> Decode(int column, std::string_view name, T& out) const {
    using Value = typename Optional<T>::Value;
    if (column < 0 || column >= columns_) return Fail(Missing(column));
    const std::string_view raw = Raw(column);
    // Only an empty value can be NULL.
    if (raw.empty() && IsNull(column)) {
      if constexpr (Optional<T>::kIs) {
        out.reset();
        return {};
      } else {
        return Fail(Label(column, name) + ": NULL cannot be read as " +
                    ColumnDecoder<Value>::kKind);
      }
    }
    if constexpr (Optional<T>::kIs) {
      Value value{};
      if (!ColumnDecoder<Value>::Decode(raw, value)) {
        return Fail(Invalid(Label(column, name), ColumnDecoder<Value>::kKind, raw));
      }
      out = std::move(value);
    } else if (!ColumnDecoder<Value>::Decode(raw, out)) {
      return Fail(Invalid(Label(column, name), ColumnDecoder<Value>::kKind, raw));
    }
    return {};
  }

  static std::string Label(int column, std::string_view name);
  static std::string Missing(int column);
  static std::string Invalid(const std::string& label, const char* kind, std::string_view raw);

  const QueryResult& result_;
  int row_;
  int columns_;  // asked of libpq once a row, not once a value
};

}  // namespace kb::database
