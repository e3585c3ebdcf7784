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
// Decode gives nullopt for text that is no T.
template <class T>
struct ColumnDecoder;

template <>
struct ColumnDecoder<std::string> {
  static constexpr const char* kKind = "text";
  static std::optional<std::string> Decode(std::string_view text) { return std::string(text); }
};

template <>
struct ColumnDecoder<Uuid> {
  static constexpr const char* kKind = "uuid";
  static std::optional<Uuid> Decode(std::string_view text) { return Uuid::Parse(text); }
};

// A base-10 integer of 64 bits; text beyond that range is malformed.
template <>
struct ColumnDecoder<std::int64_t> {
  static constexpr const char* kKind = "integer";
  static std::optional<std::int64_t> Decode(std::string_view text) { return ParseDecimal(text); }
};

template <>
struct ColumnDecoder<Timestamp> {
  static constexpr const char* kKind = "timestamp";
  static std::optional<Timestamp> Decode(std::string_view text) { return Timestamp::Parse(text); }
};

class Row {
 public:
  Row(const QueryResult& result, int row) : result_(result), row_(row) {}

  // T by position; std::optional<T> reads NULL as nullopt.
  template <class T>
  Result<T> Get(int column) const {
    return Decode<T>(column, {});
  }

  // T by column name (the first column of that name).
  template <class T>
  Result<T> Get(std::string_view name) const {
    const int column = Find(name);
    if (column < 0) return Fail("no column \"" + std::string(name) + "\"");
    return Decode<T>(column, name);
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
  Result<T> Decode(int column, std::string_view name) const {
    using Value = typename Optional<T>::Value;
    if (column < 0 || column >= result_.Columns()) return Fail(Missing(column));
    if (IsNull(column)) {
      if constexpr (Optional<T>::kIs) {
        return T{};
      } else {
        return Fail(Label(column, name) + ": NULL cannot be read as " +
                    ColumnDecoder<Value>::kKind);
      }
    }
    auto value = ColumnDecoder<Value>::Decode(Raw(column));
    if (!value) return Fail(Invalid(Label(column, name), ColumnDecoder<Value>::kKind, Raw(column)));
    return T(std::move(*value));
  }

  static std::string Label(int column, std::string_view name);
  static std::string Missing(int column);
  static std::string Invalid(const std::string& label, const char* kind, std::string_view raw);

  const QueryResult& result_;
  int row_;
};

}  // namespace kb::database
