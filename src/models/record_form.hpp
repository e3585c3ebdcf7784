// How a described record is read and written: the forms a member can carry
// besides its type (its name, whether it is left out or hidden, its rules),
// the names derived from the member identifiers, and the walk over the
// described members that the binding, the validator and the JSON writer share.
// Only those .cpp files include this (through records_metadata.hpp), so the
// widely included records.hpp stays free of Boost.Describe.
#pragma once

#include <boost/describe/class.hpp>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <boost/pfr/core.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

namespace kb::models {

// The rules a request member is checked against, in the order they are
// checked; the first that fails names the member's details line.
struct Rules {
  bool required = false;            // "required": not the empty value
  bool email = false;               // "email": an address IsEmail accepts
  std::optional<std::int64_t> min;  // "min": at least this many code points / this value
  bool role = false;                // "oneof": one of the role names (models/role.hpp)
};

// What a member's form says beyond its type. The default: named after its
// identifier in snake case, always written (an absent optional as null),
// read from bodies and queries, no rules.
struct FieldForm {
  std::string_view name;          // the JSON and query name, when not the derived one
  bool omit_when_absent = false;  // an absent optional member is left out, not null
  bool hidden = false;            // never written to or read from JSON
  Rules rules;
};

// The forms records_metadata.hpp gives (functions rather than designated
// initialisers, which g++ 12 warns about when members are skipped).
constexpr FieldForm Named(std::string_view name) {
  FieldForm form;
  form.name = name;
  return form;
}
constexpr FieldForm OmittedWhenAbsent() {
  FieldForm form;
  form.omit_when_absent = true;
  return form;
}
constexpr FieldForm Hidden() {
  FieldForm form;
  form.hidden = true;
  return form;
}
constexpr FieldForm Checked(bool email = false, std::optional<std::int64_t> min = {}) {
  FieldForm form;
  form.rules.required = true;
  form.rules.email = email;
  form.rules.min = min;
  return form;
}
// A role name, required.
constexpr FieldForm RequiredRole() {
  FieldForm form = Checked();
  form.rules.role = true;
  return form;
}

// The form of one member, by its pointer; records_metadata.hpp specialises it
// next to each descriptor.
template <auto Member>
inline constexpr FieldForm kFieldForm{};

// The record's name in validation details; KB_DESCRIBE_RECORD sets it. A
// record without a name of its own there (the move and quantity bodies)
// specialises kUnnamedInDetails.
template <class R>
inline constexpr std::string_view kRecordName = {};
template <class R>
inline constexpr bool kUnnamedInDetails = false;

// Describes record R once: its members in the order of its JSON form. Every
// member is listed (hidden ones too), which the count check below enforces.
#define KB_DESCRIBE_RECORD(R, Members)  \
  BOOST_DESCRIBE_STRUCT(R, (), Members) \
  template <>                           \
  inline constexpr std::string_view kRecordName<R> = #R;

namespace form_detail {

// A name built at compile time, kept in static storage so views of it last.
template <std::size_t N>
struct FixedText {
  char text[N]{};
  std::size_t size = 0;
  constexpr std::string_view View() const { return {text, size}; }
};

constexpr bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool IsLower(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// OrganizationID -> organization_id: a capital after a small letter starts a
// word, runs of capitals (ID) stay one word.
constexpr std::size_t SnakeLength(std::string_view id) {
  std::size_t n = id.size();
  for (std::size_t i = 1; i < id.size(); ++i) n += IsUpper(id[i]) && IsLower(id[i - 1]);
  return n;
}

template <std::size_t N>
constexpr FixedText<N> SnakeCase(std::string_view id) {
  FixedText<N> out;
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i > 0 && IsUpper(id[i]) && IsLower(id[i - 1])) out.text[out.size++] = '_';
    out.text[out.size++] = IsUpper(id[i]) ? static_cast<char>(id[i] - 'A' + 'a') : id[i];
  }
  return out;
}

template <class D>
inline constexpr auto kSnakeName = SnakeCase<SnakeLength(D::name)>(D::name);

template <class D>
constexpr std::string_view Name() {
  constexpr FieldForm form = kFieldForm<D::pointer>;
  if constexpr (!form.name.empty()) {
    return form.name;
  } else {
    return kSnakeName<D>.View();
  }
}

template <std::size_t N>
constexpr FixedText<N> Quoted(std::string_view name) {
  FixedText<N> out;
  out.text[out.size++] = '"';
  for (char c : name) out.text[out.size++] = c;
  out.text[out.size++] = '"';
  out.text[out.size++] = ':';
  return out;
}

template <class D>
inline constexpr auto kKey = Quoted<Name<D>().size() + 3>(Name<D>());

}  // namespace form_detail

// The described members of R, in order.
template <class R>
using Fields = boost::describe::describe_members<R, boost::describe::mod_public>;

// Whether every member of R is in its descriptor: a member added to the
// struct but not to KB_DESCRIBE_RECORD would be silently skipped otherwise.
template <class R>
inline constexpr bool kFullyDescribed =
    boost::mp11::mp_size<Fields<R>>::value == boost::pfr::tuple_size_v<R>;

// D is a member descriptor of Fields<R>.
template <class D>
inline constexpr FieldForm kFormOf = kFieldForm<D::pointer>;

// The member's JSON and query name ("organization_id") and its JSON key
// with quotes and colon ("\"organization_id\":"), both in static storage.
template <class D>
inline constexpr std::string_view kNameOf = form_detail::Name<D>();
template <class D>
inline constexpr std::string_view kKeyOf = form_detail::kKey<D>.View();

// The member's identifier in snake case ("organization_id"): the name of its
// column in the stored records, whatever its JSON name.
template <class D>
inline constexpr std::string_view kColumnOf = form_detail::kSnakeName<D>.View();

// Calls f(descriptor) for each member of R in order.
template <class R, class F>
constexpr void ForEachField(F&& f) {
  static_assert(kFullyDescribed<R>, "a member of the record is missing from its descriptor");
  boost::mp11::mp_for_each<Fields<R>>(f);
}

// The position of member among R's described members, or -1.
template <class R, class M>
constexpr int IndexOf(M R::*member) {
  int index = 0;
  int found = -1;
  ForEachField<R>([&](auto field) {
    using D = decltype(field);
    if constexpr (std::is_same_v<std::remove_cv_t<decltype(D::pointer)>, M R::*>) {
      if (D::pointer == member) found = index;
    }
    ++index;
  });
  return found;
}

}  // namespace kb::models
