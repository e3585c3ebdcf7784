// std::expected for every compiler that builds this code. g++ 12 and newer
// clangs take the standard library's <expected>; clang before 16 cannot
// compile libstdc++ 12's (it is gated on C++20 concepts that clang 14 lacks),
// yet the fuzzing build needs clang's libFuzzer. For that case only, this
// header supplies the part of std::expected and std::unexpected that the code
// uses, with the standard's names and meaning, so no call site changes.
// Include this header instead of <expected>.
#pragma once

#if __has_include(<expected>)
#include <expected>
#endif

#if !defined(__cpp_lib_expected)

#include <exception>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <utility>

// NOLINTBEGIN(cert-dcl58-cpp): stands in for the standard library's own.
namespace std {

// Holds either a value or an error in one object, with a flag telling which is alive. unexpected
// wraps an error so that overloads can tell it from a value; expected keeps both in a union and
// lets has_ decide which member to construct, read or destroy, so flag and living member must
// agree. The void form stores just the error. value() throws bad_expected_access when there is an
// error, while *, -> and error() rely on the caller having tested first. All this is compiled only
// when the library does not define __cpp_lib_expected.
template <class E>
class unexpected {
 public:
  // The constraints keep this greedy template away from unexpected itself and from in_place_t.
  // Without them a non-const unexpected would match here better than the copy constructor.
  template <class G = E>
    requires(!is_same_v<remove_cvref_t<G>, unexpected> &&
             !is_same_v<remove_cvref_t<G>, in_place_t> && is_constructible_v<E, G>)
  constexpr explicit unexpected(G&& error) : error_(std::forward<G>(error)) {}
  template <class... Args>
  constexpr explicit unexpected(in_place_t, Args&&... args) : error_(std::forward<Args>(args)...) {}

  constexpr const E& error() const& noexcept { return error_; }
  constexpr E& error() & noexcept { return error_; }
  // On a temporary or moved unexpected the error comes out as an rvalue, which lets expected move
  // the message instead of copying it.
  constexpr E&& error() && noexcept { return std::move(error_); }
  constexpr const E&& error() const&& noexcept { return std::move(error_); }

  template <class G>
  friend constexpr bool operator==(const unexpected& x, const unexpected<G>& y) {
    return x.error() == y.error();
  }

 private:
  E error_;
};

template <class E>
unexpected(E) -> unexpected<E>;

// Tells whether a type is some unexpected<E>. The value constructor and value assignment of
// expected use it to step aside, leaving errors to their own overloads. It matches the bare type,
// so callers strip references and const first.
template <class T>
inline constexpr bool kb_is_unexpected = false;
template <class E>
inline constexpr bool kb_is_unexpected<unexpected<E>> = true;

template <class E>
class bad_expected_access;

// The base does not depend on the error type, so one handler for bad_expected_access<void> catches
// the exception for every E.
template <>
class bad_expected_access<void> : public exception {
 public:
  const char* what() const noexcept override { return "bad access to std::expected without value"; }
};

template <class E>
class bad_expected_access : public bad_expected_access<void> {
 public:
  explicit bad_expected_access(E error) : error_(std::move(error)) {}
  const E& error() const& noexcept { return error_; }
  E& error() & noexcept { return error_; }

 private:
  E error_;
};

struct unexpect_t {
  // The explicit constructor stops a plain {} from turning into this tag and picking the error
  // constructor by accident.
  explicit unexpect_t() = default;
};
inline constexpr unexpect_t unexpect{};

template <class T, class E>
class expected {
 public:
  using value_type = T;
  using error_type = E;
  using unexpected_type = unexpected<E>;

  // A default-made expected is a success holding a value-initialised T, for example 0 for an int.
  // A T without a default constructor removes this overload.
  constexpr expected()
    requires is_default_constructible_v<T>
      : value_(), has_(true) {}

  // Neither union member is alive when the body starts, so the right one is built in place with
  // construct_at; assigning to it would use an object that does not exist yet.
  constexpr expected(const expected& other) : has_(other.has_) {
    if (has_) {
      std::construct_at(std::addressof(value_), other.value_);
    } else {
      std::construct_at(std::addressof(error_), other.error_);
    }
  }
  // The source keeps its flag: its member is moved from but still alive, and its own destructor
  // ends it later.
  constexpr expected(expected&& other) noexcept(
      is_nothrow_move_constructible_v<T> && is_nothrow_move_constructible_v<E>)
      : has_(other.has_) {
    if (has_) {
      std::construct_at(std::addressof(value_), std::move(other.value_));
    } else {
      std::construct_at(std::addressof(error_), std::move(other.error_));
    }
  }

  // Lets a function returning expected write "return value;". It is implicit just when U converts
  // to T implicitly, so an explicit conversion stays explicit through the wrapper. The exclusions
  // leave copies, the tags and unexpected to the other constructors.
  template <class U = T>
    requires(!is_same_v<remove_cvref_t<U>, expected> &&
             !is_same_v<remove_cvref_t<U>, in_place_t> &&
             !is_same_v<remove_cvref_t<U>, unexpect_t> && !kb_is_unexpected<remove_cvref_t<U>> &&
             is_constructible_v<T, U>)
  constexpr explicit(!is_convertible_v<U, T>) expected(U&& value)
      : value_(std::forward<U>(value)), has_(true) {}

  template <class G>
    requires is_constructible_v<E, const G&>
  constexpr explicit(!is_convertible_v<const G&, E>) expected(const unexpected<G>& error)
      : error_(error.error()), has_(false) {}
  // The path taken by "return Fail(...)" in a function giving a Result: the temporary's error is
  // moved into error_ and the flag is cleared.
  template <class G>
    requires is_constructible_v<E, G>
  constexpr explicit(!is_convertible_v<G, E>) expected(unexpected<G>&& error)
      : error_(std::move(error).error()), has_(false) {}

  template <class... Args>
  constexpr explicit expected(in_place_t, Args&&... args)
      : value_(std::forward<Args>(args)...), has_(true) {}
  template <class... Args>
  constexpr explicit expected(unexpect_t, Args&&... args)
      : error_(std::forward<Args>(args)...), has_(false) {}

  constexpr ~expected() { Destroy(); }

  constexpr expected& operator=(const expected& other) {
    if (this != &other) Assign(other);
    return *this;
  }
  constexpr expected& operator=(expected&& other) noexcept(
      is_nothrow_move_constructible_v<T> && is_nothrow_move_constructible_v<E>) {
    if (this != &other) Assign(std::move(other));
    return *this;
  }
  template <class U = T>
    requires(!is_same_v<remove_cvref_t<U>, expected> &&
             !is_same_v<remove_cvref_t<U>, unexpect_t> && !kb_is_unexpected<remove_cvref_t<U>> &&
             is_constructible_v<T, U> && is_assignable_v<T&, U>)
  constexpr expected& operator=(U&& value) {
    // A living value is assigned to. Otherwise storage holds an error, which must be destroyed
    // before a value is built in the same bytes.
    if (has_) {
      value_ = std::forward<U>(value);
    } else {
      std::destroy_at(std::addressof(error_));
      std::construct_at(std::addressof(value_), std::forward<U>(value));
      has_ = true;
    }
    return *this;
  }
  // The parameter is taken by value, so it is a separate object that stays valid while the old
  // value is destroyed, and its error can be moved out in both branches.
  template <class G>
  constexpr expected& operator=(unexpected<G> error) {
    if (has_) {
      std::destroy_at(std::addressof(value_));
      std::construct_at(std::addressof(error_), std::move(error).error());
      has_ = false;
    } else {
      error_ = std::move(error).error();
    }
    return *this;
  }

  // Builds a new value whatever was held before, without assigning, so it also serves a T that
  // cannot be assigned.
  template <class... Args>
  constexpr T& emplace(Args&&... args) {
    Destroy();
    has_ = false;  // should the construction throw, the old value is already gone
    std::construct_at(std::addressof(value_), std::forward<Args>(args)...);
    has_ = true;
    return value_;
  }

  constexpr bool has_value() const noexcept { return has_; }
  constexpr explicit operator bool() const noexcept { return has_; }

  // These accessors do not look at has_. Using them while an error is held reads a member that is
  // not alive, which is undefined; test first or call value().
  constexpr const T* operator->() const noexcept { return std::addressof(value_); }
  constexpr T* operator->() noexcept { return std::addressof(value_); }
  constexpr const T& operator*() const& noexcept { return value_; }
  constexpr T& operator*() & noexcept { return value_; }
  constexpr T&& operator*() && noexcept { return std::move(value_); }

  // The checked access: on an error it throws with a copy of that error, while the rvalue overload
  // below moves it into the exception.
  constexpr const T& value() const& {
    if (!has_) throw bad_expected_access<E>(error_);
    return value_;
  }
  constexpr T& value() & {
    if (!has_) throw bad_expected_access<E>(error_);
    return value_;
  }
  constexpr T&& value() && {
    if (!has_) throw bad_expected_access<E>(std::move(error_));
    return std::move(value_);
  }

  // Valid only while has_ is false; like operator*, it makes no check.
  constexpr const E& error() const& noexcept { return error_; }
  constexpr E& error() & noexcept { return error_; }
  constexpr E&& error() && noexcept { return std::move(error_); }

  // The fallback is converted to T only when there is no value, but the caller's argument
  // expression is evaluated either way. The result is a new T, copied here and moved out in the
  // rvalue overload.
  template <class U>
  constexpr T value_or(U&& fallback) const& {
    return has_ ? value_ : static_cast<T>(std::forward<U>(fallback));
  }
  template <class U>
  constexpr T value_or(U&& fallback) && {
    return has_ ? std::move(value_) : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  // Ends the living member but leaves has_ as it was. Except in the destructor, the caller must
  // then build a member and set the flag to match.
  constexpr void Destroy() {
    if (has_) {
      std::destroy_at(std::addressof(value_));
    } else {
      std::destroy_at(std::addressof(error_));
    }
  }
  // Serves copy and move assignment alike: forwarding other makes its member an lvalue to copy or
  // an rvalue to move. When both sides are in the same state the member is assigned. When they
  // differ, say a value receiving an error, the value is destroyed, has_ becomes false and the
  // error is built in its place.
  template <class Other>
  constexpr void Assign(Other&& other) {
    if (has_ && other.has_) {
      value_ = std::forward<Other>(other).value_;
    } else if (!has_ && !other.has_) {
      error_ = std::forward<Other>(other).error_;
    } else {
      Destroy();
      has_ = other.has_;
      if (has_) {
        std::construct_at(std::addressof(value_), std::forward<Other>(other).value_);
      } else {
        std::construct_at(std::addressof(error_), std::forward<Other>(other).error_);
      }
    }
  }

  // The members share storage, and the compiler cannot know which one is alive, so constructors,
  // destructor and assignments handle their lifetimes by hand.
  union {
    T value_;
    E error_;
  };
  bool has_;
};

// The form behind Result<>, for operations that give nothing but success or failure. In the
// success state no union member is alive, so there is nothing to copy or destroy, and an error_
// exists exactly while has_ is false.
template <class E>
class expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;
  using unexpected_type = unexpected<E>;

  constexpr expected() noexcept : has_(true) {}
  constexpr expected(const expected& other) : has_(other.has_) {
    if (!has_) std::construct_at(std::addressof(error_), other.error_);
  }
  constexpr expected(expected&& other) noexcept(is_nothrow_move_constructible_v<E>)
      : has_(other.has_) {
    if (!has_) std::construct_at(std::addressof(error_), std::move(other.error_));
  }
  template <class G>
    requires is_constructible_v<E, const G&>
  constexpr explicit(!is_convertible_v<const G&, E>) expected(const unexpected<G>& error)
      : error_(error.error()), has_(false) {}
  template <class G>
    requires is_constructible_v<E, G>
  constexpr explicit(!is_convertible_v<G, E>) expected(unexpected<G>&& error)
      : error_(std::move(error).error()), has_(false) {}
  constexpr explicit expected(in_place_t) noexcept : has_(true) {}
  template <class... Args>
  constexpr explicit expected(unexpect_t, Args&&... args)
      : error_(std::forward<Args>(args)...), has_(false) {}

  constexpr ~expected() {
    if (!has_) std::destroy_at(std::addressof(error_));
  }

  constexpr expected& operator=(const expected& other) {
    if (this != &other) Assign(other);
    return *this;
  }
  constexpr expected& operator=(expected&& other) noexcept(is_nothrow_move_constructible_v<E>) {
    if (this != &other) Assign(std::move(other));
    return *this;
  }
  template <class G>
  constexpr expected& operator=(unexpected<G> error) {
    // Coming from success there is nothing to destroy first, unlike in the general template; the
    // error is built straight into the unused storage.
    if (has_) {
      std::construct_at(std::addressof(error_), std::move(error).error());
      has_ = false;
    } else {
      error_ = std::move(error).error();
    }
    return *this;
  }

  // Turns a failure into success by ending the error; on a success it does nothing. No value is
  // built, so it cannot fail the way the general emplace can.
  constexpr void emplace() noexcept {
    if (!has_) {
      std::destroy_at(std::addressof(error_));
      has_ = true;
    }
  }

  constexpr bool has_value() const noexcept { return has_; }
  constexpr explicit operator bool() const noexcept { return has_; }
  constexpr void operator*() const noexcept {}
  // Returns nothing, so calling it serves purely as a check that throws when an error is held.
  constexpr void value() const& {
    if (!has_) throw bad_expected_access<E>(error_);
  }
  constexpr void value() && {
    if (!has_) throw bad_expected_access<E>(std::move(error_));
  }

  constexpr const E& error() const& noexcept { return error_; }
  constexpr E& error() & noexcept { return error_; }
  constexpr E&& error() && noexcept { return std::move(error_); }

 private:
  // Two successes need no work and two errors assign. A success receiving an error builds one, and
  // an error receiving a success destroys its own.
  template <class Other>
  constexpr void Assign(Other&& other) {
    if (has_ && other.has_) return;
    if (!has_ && !other.has_) {
      error_ = std::forward<Other>(other).error_;
    } else if (has_) {
      std::construct_at(std::addressof(error_), std::forward<Other>(other).error_);
      has_ = false;
    } else {
      std::destroy_at(std::addressof(error_));
      has_ = true;
    }
  }

  // A union of one member keeps error_ from being built and destroyed automatically, so a success
  // costs no E and E needs no default constructor.
  union {
    E error_;
  };
  bool has_;
};

}  // namespace std
// NOLINTEND(cert-dcl58-cpp)

#endif
