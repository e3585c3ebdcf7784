// Typed statement arguments: each value is encoded here into the text form
// the statements expect (identifiers in their canonical text, integers in
// decimal, timestamps in RFC 3339, text as it is, NULL for an absent
// optional), and the texts are owned here, so a caller hands over values and
// never keeps buffers alive for the views Session::Query takes.
#pragma once

#include <charconv>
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
  void Append(std::string_view text) { bytes_.insert(bytes_.end(), text.begin(), text.end()); }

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
  static void Encode(ParamText& out, const Uuid& value) {
    const Uuid::Text text = value.ToChars();
    out.Append({text.data(), text.size()});
  }
};

template <>
struct ParamEncoder<Timestamp> {
  static void Encode(ParamText& out, const Timestamp& value) { out.Append(value.Format()); }
};

// Integers in decimal; bool and the character types are not integers here.
template <class T>
requires(std::integral<T> && !std::same_as<T, bool> &&
         !std::same_as<T, char>) struct ParamEncoder<T> {
  static void Encode(ParamText& out, T value) {
    char text[24];
    auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.Append({text, static_cast<std::size_t>(end - text)});
  }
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
      slots_.push_back(Slot{0, 0, false});
    } else if constexpr (detail::IsOptional<V>::value) {
      if (value) {
        Add(*value);
      } else {
        slots_.push_back(Slot{0, 0, false});
      }
    } else {
      const std::size_t begin = bytes_.size();
      ParamText out(bytes_);
      ParamEncoder<V>::Encode(out, value);
      slots_.push_back(Slot{begin, bytes_.size() - begin, true});
    }
    return *this;
  }

  std::size_t Size() const { return slots_.size(); }

  // The arguments as Session::Query takes them; valid until the next Add.
  std::span<const Param> Params() const {
    params_.clear();
    params_.reserve(slots_.size());
    for (const Slot& slot : slots_) {
      if (slot.present) {
        params_.emplace_back(std::string_view(bytes_.data() + slot.begin, slot.size));
      } else {
        params_.emplace_back(std::nullopt);
      }
    }
    return params_;
  }

 private:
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
