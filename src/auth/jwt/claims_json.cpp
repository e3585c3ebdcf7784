// Claims to and from JSON.
#include "auth/jwt/claims_json.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include <boost/json/parse.hpp>

#include "json/string.hpp"

namespace kb::jwt {

namespace {

// Turns Claims into the compact JSON payload of a token and reads a payload back. Writing appends
// straight to the caller's string: the first four members are unconditional, and the optional ones
// are skipped when absent and start with a comma, so they rely on a member already standing before
// them. Reading parses the text into a tree, then hands each member to ReadMember, which finds its
// field by name and picks the reader for its type. The first member of the wrong shape ends the
// reading with an error, and no partly filled claims are returned.
void AppendDate(std::string& out, std::string_view key, std::optional<std::int64_t> date) {
  if (!date) return;
  out += ",\"";
  out += key;
  out += "\":";
  std::array<char, 24> digits;
  auto end = std::to_chars(digits.data(), digits.data() + digits.size(), *date).ptr;
  out.append(digits.data(), end);
}

// Empty text counts as absent and writes nothing. The value is written by json::AppendString, but
// the key goes in raw, so it must be a literal that needs no escaping.
void AppendText(std::string& out, std::string_view key, std::string_view text) {
  if (text.empty()) return;
  out += ",\"";
  out += key;
  out += "\":";
  json::AppendString(out, text);
}

enum class Field { UserID, OrganizationID, Email, Role, Iss, Sub, Aud, Exp, Nbf, Iat, IatUs, Jti, None };

struct FieldName {
  std::string_view name;
  Field field;
};

// The names must match what AppendClaimsJson writes, or issued tokens would lose that claim when
// read back. The array size is fixed at 12, so a new entry needs it raised as well as a case in
// ReadMember.
constexpr std::array<FieldName, 12> kFields = {{
    {"user_id", Field::UserID},
    {"organization_id", Field::OrganizationID},
    {"email", Field::Email},
    {"role", Field::Role},
    {"iss", Field::Iss},
    {"sub", Field::Sub},
    {"aud", Field::Aud},
    {"exp", Field::Exp},
    {"nbf", Field::Nbf},
    {"iat", Field::Iat},
    {"iat_us", Field::IatUs},
    {"jti", Field::Jti},
}};

// Folds only the ASCII letters A to Z, independent of the locale; other bytes, including those of
// multi-byte UTF-8 characters, must be identical.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// No two field names differ only in letter case, so a case-insensitive match
// is also the exact match whenever one exists.
Field FindField(std::string_view key) {
  for (const auto& entry : kFields) {
    if (EqualsIgnoringCase(entry.name, key)) return entry.field;
  }
  return Field::None;
}

// The JSON number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJsonNumber(std::string_view s) {
  std::size_t i = 0;
  auto digit = [&](std::size_t at) { return at < s.size() && s[at] >= '0' && s[at] <= '9'; };
  if (i < s.size() && s[i] == '-') ++i;
  if (!digit(i)) return false;
  // A leading zero must stand alone: for "012" the scan stops at index 1 and the length test at
  // the end rejects the text, while "0.5" goes on to its fraction.
  if (s[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  // Anything left over, such as the "s" of "10s" or a trailing space, makes the text invalid.
  return i == s.size();
}

// Whole seconds of a numeric date: the integer part, one less when a negative
// fraction remains, so the instant is cut down to its second. Values beyond
// the 64-bit range read as the earliest instant.
std::optional<std::int64_t> SecondsOf(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  double whole = 0;
  double fraction = std::modf(value, &whole);
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  // The upper bound is tested with >= because 2^63 itself does not fit in int64 while -2^63 does.
  // The test has to come before the cast, which is undefined for a value out of range.
  if (whole >= kLimit || whole < -kLimit) return std::numeric_limits<std::int64_t>::min();
  auto seconds = static_cast<std::int64_t>(whole);
  // modf cuts toward zero and gives the fraction the sign of the value: -1.5 splits into -1 and
  // -0.5, so one is taken off to reach -2, while 1.5 stays at 1. Scaling by 1e9 first drops a
  // remainder smaller than a nanosecond.
  if (static_cast<std::int64_t>(fraction * 1e9) < 0) --seconds;
  return seconds;
}

// A numeric date member: absent for null, a value for a number or a numeric
// string, an error for anything else.
Result<std::optional<std::int64_t>> ReadDate(const boost::json::value& v) {
  using Date = std::optional<std::int64_t>;
  double number = 0;
  switch (v.kind()) {
    case boost::json::kind::null: return Date{};
    case boost::json::kind::int64: number = static_cast<double>(v.get_int64()); break;
    case boost::json::kind::uint64: number = static_cast<double>(v.get_uint64()); break;
    case boost::json::kind::double_: number = v.get_double(); break;
    case boost::json::kind::string: {
      std::string_view text = v.get_string();
      // Checked before from_chars, which would also take "inf" or "nan" and would stop quietly at
      // trailing text, reading "10s" as 10.
      if (!IsJsonNumber(text)) return Fail("invalid numeric date");
      auto parsed = std::from_chars(text.data(), text.data() + text.size(), number);
      // The grammar puts no limit on size, so a well-formed text such as "1e400" gets this far and
      // fails here as out of range for a double.
      if (parsed.ec != std::errc{}) return Fail("invalid numeric date");
      break;
    }
    default: return Fail("invalid numeric date");
  }
  auto seconds = SecondsOf(number);
  if (!seconds) return Fail("invalid numeric date");
  return Date{*seconds};
}

// A text member: null leaves the field as it is.
bool ReadText(const boost::json::value& v, std::string& field) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  field.assign(v.get_string().data(), v.get_string().size());
  return true;
}

// Null leaves the field as it is, like ReadText; text that Uuid::Parse does not accept is an
// error.
bool ReadUuid(const boost::json::value& v, Uuid& field) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  auto id = Uuid::Parse(v.get_string());
  if (!id) return false;
  field = *id;
  return true;
}

// Unlike the text and UUID readers, null is stored here too: it resets the field to absent. On an
// error the field is not touched.
Result<void> ReadDateInto(const boost::json::value& v, std::optional<std::int64_t>& field) {
  auto date = ReadDate(v);
  if (!date) return Fail(date.error());
  field = *date;
  return {};
}

// Brings both allowed shapes to a list: "a" becomes one entry, ["a","b"] two, and null or [] none.
// Clearing first means a second matching member replaces the list instead of adding to it. An
// element that is not a string fails the whole member.
bool ReadAudience(const boost::json::value& v, std::vector<std::string>& field) {
  field.clear();
  if (v.is_null()) return true;
  if (v.is_string()) {
    field.emplace_back(v.get_string());
    return true;
  }
  if (!v.is_array()) return false;
  for (const auto& element : v.get_array()) {
    if (!element.is_string()) return false;
    field.emplace_back(element.get_string());
  }
  return true;
}

// Two members whose names differ only in letter case, such as "email" and "Email", reach the same
// field, and the later non-null one wins. Date members return their own error directly; the other
// readers only report success or failure, and the message naming the member is built at the end.
// An unknown name keeps ok true and is passed over.
Result<void> ReadMember(Claims& claims, std::string_view key, const boost::json::value& v) {
  bool ok = true;
  switch (FindField(key)) {
    case Field::UserID: ok = ReadUuid(v, claims.UserID); break;
    case Field::OrganizationID: ok = ReadUuid(v, claims.OrganizationID); break;
    case Field::Email: ok = ReadText(v, claims.Email); break;
    case Field::Role: ok = ReadText(v, claims.Role); break;
    case Field::Iss: ok = ReadText(v, claims.Issuer); break;
    case Field::Sub: ok = ReadText(v, claims.Subject); break;
    case Field::Jti: ok = ReadText(v, claims.ID); break;
    case Field::Aud: ok = ReadAudience(v, claims.Audience); break;
    case Field::Exp: return ReadDateInto(v, claims.ExpiresAt);
    case Field::Nbf: return ReadDateInto(v, claims.NotBefore);
    case Field::Iat: return ReadDateInto(v, claims.IssuedAt);
    case Field::IatUs: return ReadDateInto(v, claims.IssuedAtMicros);
    case Field::None: break;
  }
  if (!ok) return Fail(std::string("invalid value for \"").append(key).append("\""));
  return {};
}

}  // namespace

// Appends to out without clearing it. The first four members are written even when empty, which is
// what lets each optional member after them begin with a comma.
void AppendClaimsJson(std::string& out, const Claims& claims) {
  out += "{\"user_id\":\"";
  claims.UserID.AppendTo(out);
  out += "\",\"organization_id\":\"";
  claims.OrganizationID.AppendTo(out);
  out += "\",\"email\":";
  json::AppendString(out, claims.Email);
  out += ",\"role\":";
  json::AppendString(out, claims.Role);
  AppendText(out, "iss", claims.Issuer);
  AppendText(out, "sub", claims.Subject);
  // Written as an array even for a single entry; ReadAudience takes that form as well as a plain
  // string.
  if (!claims.Audience.empty()) {
    out += ",\"aud\":[";
    for (std::size_t i = 0; i < claims.Audience.size(); ++i) {
      if (i != 0) out += ',';
      json::AppendString(out, claims.Audience[i]);
    }
    out += ']';
  }
  AppendDate(out, "exp", claims.ExpiresAt);
  AppendDate(out, "nbf", claims.NotBefore);
  AppendDate(out, "iat", claims.IssuedAt);
  AppendDate(out, "iat_us", claims.IssuedAtMicros);
  AppendText(out, "jti", claims.ID);
  out += '}';
}

// The returned value lives in resource, so resource, and the buffer behind it, must outlive the
// value. Both callers get this by declaring the buffer and the resource before the value.
boost::json::value ParseSegmentJson(std::string_view json,
                                    boost::json::monotonic_resource& resource,
                                    boost::system::error_code& ec) {
  boost::json::parse_options options;
  options.allow_invalid_utf8 = true;
  return boost::json::parse(json, ec, &resource, options);
}

Result<Claims> ParseClaimsJson(std::string_view json) {
  // Small payloads are parsed in this stack buffer without heap allocation; the resource turns to
  // the heap once it is full. The claims hold their own copies of the strings, so they can be
  // returned after the buffer is gone.
  unsigned char buffer[4096];
  boost::json::monotonic_resource resource(buffer, sizeof buffer);
  boost::system::error_code ec;
  boost::json::value root = ParseSegmentJson(json, resource, ec);
  // Must come before the null test below: a failed parse also yields a null value, which would
  // otherwise pass as an empty set of claims.
  if (ec) return Fail(ec.message());
  Claims claims;
  // A null payload decodes to a record with nothing set.
  if (root.is_null()) return claims;
  if (!root.is_object()) return Fail("payload is not a JSON object");
  for (const auto& member : root.get_object()) {
    if (auto read = ReadMember(claims, member.key(), member.value()); !read) {
      return Fail(read.error());
    }
  }
  return claims;
}

}  // namespace kb::jwt
