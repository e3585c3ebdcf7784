// The stores' typed statement arguments: each value is encoded here into the
// text form the statements expect (identifiers in their canonical text,
// integers in decimal, timestamps in RFC 3339, text as it is, NULL for an
// absent optional), and the texts are owned here, so a store hands over
// values and never keeps buffers alive for the views Session::Query takes.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/timestamp.hpp"
#include "common/uuid.hpp"
#include "database/handle.hpp"

namespace kb::repository {

// Integers in decimal: any integer type whose values a 64-bit signed integer
// holds; bool and char are not integers here.
template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                  (std::is_signed_v<T> ? sizeof(T) <= 8 : sizeof(T) < 8);

// The encoded arguments of one statement, in placeholder order ($1 first).
// Movable: the texts live in one heap buffer that a move hands over whole.
class Arguments {
 public:
  Arguments() = default;
  template <class... T>
  explicit Arguments(const T&... values) {
    (Add(values), ...);
  }

  // Append the next argument.
  Arguments& Add(std::string_view text);
  Arguments& Add(const Uuid& id);
  Arguments& Add(const Timestamp& at);
  Arguments& Add(std::nullopt_t) { return AddNull(); }
  template <Integer T>
  Arguments& Add(T value) {
    return AddInteger(value);
  }
  template <class T>
  Arguments& Add(const std::optional<T>& value) {
    return value ? Add(*value) : AddNull();
  }

  std::size_t Size() const { return slots_.size(); }

  // The arguments as Session::Query takes them; valid until the next Add.
  std::span<const database::Param> Params() const;

 private:
  Arguments& AddNull();
  Arguments& AddInteger(std::int64_t value);

  struct Slot {
    std::size_t begin;
    std::size_t size;
    bool present;
  };

  std::vector<char> bytes_;
  std::vector<Slot> slots_;
  mutable std::vector<database::Param> params_;
};

}  // namespace kb::repository
