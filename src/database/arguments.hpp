// Typed statement arguments: each value is encoded here into the text form
// the statements expect (identifiers in their canonical text, integers in
// decimal, timestamps in RFC 3339, text as it is, NULL for an absent
// optional), and the texts are owned here, so a caller hands over values and
// never keeps buffers alive for the views Session::Query takes.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/timestamp.hpp"
#include "common/uuid.hpp"
#include "database/handle.hpp"

namespace kb::database {

// Where encoders write one parameter's text.
class ParamText {
 public:
  explicit ParamText(std::vector<char>& bytes) : bytes_(bytes) {}
  void Append(std::string_view text);

 private:
  std::vector<char>& bytes_;
};

// How a value of T is written as a parameter: Encode(out, value). A type
// with a text form of its own specialises it; optionals are handled by
// Arguments (absent is NULL).
template <class T>
struct ParamEncoder;

template <>
struct ParamEncoder<std::string_view> {
  static void Encode(ParamText& out, std::string_view value) { out.Append(value); }
};
template <>
struct ParamEncoder<std::string> : ParamEncoder<std::string_view> {};
template <>
struct ParamEncoder<const char*> : ParamEncoder<std::string_view> {};

template <>
struct ParamEncoder<Uuid> {
  static void Encode(ParamText& out, const Uuid& value);
};

template <>
struct ParamEncoder<Timestamp> {
  static void Encode(ParamText& out, const Timestamp& value);
};

// Integers in decimal: any integer type whose values a 64-bit signed integer
// holds; bool and char are not integers here.
template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                  (std::is_signed_v<T> ? sizeof(T) <= 8 : sizeof(T) < 8);

void EncodeInteger(ParamText& out, std::int64_t value);

template <Integer T>
struct ParamEncoder<T> {
  static void Encode(ParamText& out, T value) { EncodeInteger(out, value); }
};

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// String literals and char arrays encode as text.
template <class T>
using EncodedAs = std::conditional_t<std::is_array_v<std::remove_cvref_t<T>>, std::string_view,
                                     std::remove_cvref_t<T>>;

}  // namespace detail

// The encoded arguments of one statement, in placeholder order ($1 first).
// Movable: the texts live in one heap buffer that a move hands over whole,
// so the views Params() gives stay valid.
class Arguments {
 public:
  Arguments() = default;
  template <class... T>
  explicit Arguments(const T&... values) {
    (Add(values), ...);
  }

  // Appends the next argument.
  template <class T>
  Arguments& Add(const T& value) {
    using V = detail::EncodedAs<T>;
    if constexpr (std::is_same_v<V, std::nullopt_t>) {
      AddNull();
    } else if constexpr (detail::IsOptional<V>::value) {
      if (value) {
        Add(*value);
      } else {
        AddNull();
      }
    } else {
      const std::size_t begin = bytes_.size();
      ParamText out(bytes_);
      ParamEncoder<V>::Encode(out, value);
      Added(begin);
    }
    return *this;
  }

  std::size_t Size() const { return slots_.size(); }

  // The arguments as Session::Query takes them; valid until the next Add.
  std::span<const Param> Params() const;

 private:
  void AddNull();
  // The text written from `begin` on is the next argument.
  void Added(std::size_t begin);

  struct Slot {
    std::size_t begin;
    std::size_t size;
    bool present;
  };

  std::vector<char> bytes_;
  std::vector<Slot> slots_;
  mutable std::vector<Param> params_;
};

}  // namespace kb::database
