// Body and query binding from the records' descriptors: the members of the
// body's first JSON value are matched against the described names one by one,
// in the order they are written, and assigned by the member's type.
#include "models/binding.hpp"

#include "common/decimal.hpp"

#include <array>

#include <boost/json/parse.hpp>
#include <boost/mp11/algorithm.hpp>

#include "json/reader.hpp"
#include "models/history_binding.hpp"
#include "models/records_metadata.hpp"
#include "models/template_tree.hpp"

namespace kb::models {
namespace {

// Letter case is ignored the way Unicode simple case folding does it: besides
// the ASCII letters, the Kelvin sign folds to k and the long s to s. The
// Turkish dotted capital I and dotless small i fold to nothing else.
bool EqualFold(std::string_view key, std::string_view name) {
  std::size_t k = 0;
  for (char expected : name) {
    if (k >= key.size()) return false;
    const auto c = static_cast<unsigned char>(key[k]);
    if (c < 0x80) {
      const char lower =
          (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
      if (lower != expected) return false;
      ++k;
      continue;
    }
    const std::string_view rest = key.substr(k);
    if (expected == 'k' && rest.starts_with("\xE2\x84\xAA")) {
      k += 3;
    } else if (expected == 's' && rest.starts_with("\xC5\xBF")) {
      k += 2;
    } else {
      return false;
    }
  }
  return k == key.size();
}

// The JSON names of R's members, in descriptor order; a hidden member has
// none and is never matched.
template <class R>
inline constexpr auto kBodyNames = [] {
  std::array<std::string_view, boost::mp11::mp_size<Fields<R>>::value> names{};
  std::size_t i = 0;
  ForEachField<R>([&](auto field) {
    using D = decltype(field);
    names[i++] = kFormOf<D>.hidden ? std::string_view() : kNameOf<D>;
  });
  return names;
}();

// A null gives the member its empty value (empty text, zero, the all-zero
// identifier, no optional member), so a later null member counts too.
bool Assign(std::string& out, boost::json::value&& v, std::string_view) {
  if (v.is_null()) {
    out.clear();
    return true;
  }
  if (!v.is_string()) return false;
  out.assign(v.get_string().data(), v.get_string().size());
  return true;
}

bool Assign(std::int64_t& out, boost::json::value&& v, std::string_view number_text) {
  if (v.is_null()) {
    out = 0;
    return true;
  }
  if (number_text.empty()) return false;
  const auto n = ParseDecimal(number_text);
  if (!n) return false;
  out = *n;
  return true;
}

bool Assign(std::optional<std::int64_t>& out, boost::json::value&& v,
            std::string_view number_text) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  std::int64_t n = 0;
  if (!Assign(n, std::move(v), number_text)) return false;
  out = n;
  return true;
}

// An identifier member is a string holding a UUID.
std::optional<Uuid> IdFrom(const boost::json::value& v) {
  if (!v.is_string()) return std::nullopt;
  return Uuid::Parse(v.get_string());
}

bool Assign(Uuid& out, boost::json::value&& v, std::string_view) {
  if (v.is_null()) {
    out = Uuid();
    return true;
  }
  const auto id = IdFrom(v);
  if (!id) return false;
  out = *id;
  return true;
}

bool Assign(std::optional<Uuid>& out, boost::json::value&& v, std::string_view) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  const auto id = IdFrom(v);
  if (!id) return false;
  out = id;
  return true;
}

// An instant member is a string in RFC 3339 form.
bool Assign(std::optional<Timestamp>& out, boost::json::value&& v, std::string_view) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  if (!v.is_string()) return false;
  out = Timestamp::Parse(v.get_string());
  return out.has_value();
}

// A second object for the same member replaces the first one.
bool Assign(std::optional<JSON>& out, boost::json::value&& v, std::string_view) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  if (!v.is_object()) return false;
  out = std::move(v.get_object());
  return true;
}

bool Assign(bool& out, boost::json::value&& v, std::string_view) {
  if (v.is_null()) {
    out = false;
    return true;
  }
  if (!v.is_bool()) return false;
  out = v.get_bool();
  return true;
}

// Template nodes: an array of objects with "name", "type", "address" and
// "children", matched ignoring case as the record's own members are (a later
// duplicate wins); other members are ignored, null is the empty value.
bool Assign(std::vector<TemplateNode>& out, boost::json::value&& v, std::string_view) {
  out.clear();
  if (v.is_null()) return true;
  if (!v.is_array()) return false;
  for (boost::json::value& element : v.get_array()) {
    if (!element.is_object()) return false;
    TemplateNode node;
    for (auto& [key, member] : element.get_object()) {
      bool ok = true;
      if (EqualFold(key, "name")) ok = Assign(node.Name, std::move(member), {});
      if (EqualFold(key, "type")) ok = Assign(node.Type, std::move(member), {});
      if (EqualFold(key, "address")) {
        if (member.is_null()) {
          node.Address.reset();
        } else {
          node.Address.emplace();
          ok = Assign(*node.Address, std::move(member), {});
        }
      }
      if (EqualFold(key, "children")) ok = Assign(node.Children, std::move(member), {});
      if (!ok) return false;
    }
    out.push_back(std::move(node));
  }
  return true;
}

// A list of texts: an array of strings, every element a string.
bool Assign(std::optional<std::vector<std::string>>& out, boost::json::value&& v,
            std::string_view) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  if (!v.is_array()) return false;
  std::vector<std::string> texts;
  for (const auto& element : v.get_array()) {
    if (!element.is_string()) return false;
    texts.emplace_back(element.get_string().data(), element.get_string().size());
  }
  out = std::move(texts);
  return true;
}

template <class R>
class RecordSink final : public json::MemberSink {
 public:
  explicit RecordSink(R& record) : record_(record) {}

  bool Wants(std::string_view key) override {
    field_ = Find(key);
    return field_ < kBodyNames<R>.size();
  }

  bool OnMember(std::string_view, boost::json::value&& value,
                std::string_view number_text) override {
    return boost::mp11::mp_with_index<kBodyNames<R>.size()>(field_, [&](auto index) {
      using D = boost::mp11::mp_at_c<Fields<R>, index>;
      return Assign(record_.*D::pointer, std::move(value), number_text);
    });
  }

 private:
  // The index of the member named key (exactly, else ignoring case), or the
  // number of members when none is.
  static std::size_t Find(std::string_view key) {
    const auto& names = kBodyNames<R>;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (!names[i].empty() && names[i] == key) return i;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (!names[i].empty() && EqualFold(key, names[i])) return i;
    }
    return names.size();
  }

  R& record_;
  std::size_t field_ = 0;
};

template <class R>
bool Decode(std::string_view body, R& out) {
  RecordSink<R> sink(out);
  return json::ReadFirstObjectMembers(body, sink).has_value();
}

// A query value by the member's type. An absent key leaves the default; an
// empty value reads as empty text or 0 (ParseQueryInteger) and leaves an
// optional filter out; any other value that does not read fails.
bool ReadQuery(std::string& out, std::string_view text) {
  out.assign(text);
  return true;
}

bool ReadQuery(std::int64_t& out, std::string_view text) {
  const auto n = ParseQueryInteger(text);
  if (n) out = *n;
  return n.has_value();
}

bool ReadQuery(std::optional<Uuid>& out, std::string_view text) {
  if (text.empty()) return true;
  out = Uuid::Parse(text);
  return out.has_value();
}

bool ReadQuery(std::optional<Timestamp>& out, std::string_view text) {
  if (text.empty()) return true;
  out = ParseFilterTime(text);
  return out.has_value();
}

// Reads each described member of R (but a hidden one) from the query key of
// its name.
template <class R>
std::optional<R> BindQuery(const QueryLookup& first) {
  R request;
  bool ok = true;
  ForEachField<R>([&](auto field) {
    using D = decltype(field);
    if (!ok || kFormOf<D>.hidden) return;
    if (const auto value = first(kNameOf<D>)) ok = ReadQuery(request.*D::pointer, *value);
  });
  if (!ok) return std::nullopt;
  return request;
}

// A row field by the member's type: text members take it as a JSON string
// would give it, number members as their JSON number text, free-form ones
// as the JSON value it holds.
template <class T>
bool AssignText(T& out, std::string_view text) {
  if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::optional<std::int64_t>>) {
    // Only the number's text is read; the value just says it is not null.
    return Assign(out, boost::json::value(0), text);
  } else if constexpr (std::is_same_v<T, std::optional<JSON>>) {
    boost::system::error_code ec;
    boost::json::value value = boost::json::parse(text, ec);
    return !ec && Assign(out, std::move(value), {});
  } else {
    return Assign(out, boost::json::value(boost::json::string_view(text.data(), text.size())), {});
  }
}

template <class R>
std::optional<std::string_view> DecodeRow(const FieldLookup& field, R& out) {
  std::optional<std::string_view> failed;
  ForEachField<R>([&](auto member) {
    using D = decltype(member);
    if (failed || kFormOf<D>.hidden) return;
    const auto text = field(kNameOf<D>);
    if (text && !AssignText(out.*D::pointer, *text)) failed = kNameOf<D>;
  });
  return failed;
}

template <class R>
inline constexpr auto kShownNames = [] {
  constexpr auto& all = kBodyNames<R>;
  constexpr std::size_t shown = [] {
    std::size_t count = 0;
    for (auto name : kBodyNames<R>) count += name.empty() ? 0 : 1;
    return count;
  }();
  std::array<std::string_view, shown> names{};
  std::size_t i = 0;
  for (auto name : all) {
    if (!name.empty()) names[i++] = name;
  }
  return names;
}();

}  // namespace

std::optional<std::string_view> DecodeFields(const FieldLookup& field, CreateItemRequest& out) {
  return DecodeRow(field, out);
}
std::optional<std::string_view> DecodeFields(const FieldLookup& field,
                                             CreateLocationRequest& out) {
  return DecodeRow(field, out);
}
std::optional<std::string_view> DecodeFields(const FieldLookup& field, PlaceItemRequest& out) {
  return DecodeRow(field, out);
}

template <class R>
std::span<const std::string_view> JsonNames() {
  return kShownNames<R>;
}
template std::span<const std::string_view> JsonNames<Item>();
template std::span<const std::string_view> JsonNames<StorageLocation>();
template std::span<const std::string_view> JsonNames<ItemPlacement>();

bool DecodeBody(std::string_view body, LoginRequest& out) { return Decode(body, out); }
bool DecodeBody(std::string_view body, RegisterRequest& out) { return Decode(body, out); }
bool DecodeBody(std::string_view body, CreateItemRequest& out) { return Decode(body, out); }
bool DecodeBody(std::string_view body, CreateLocationRequest& out) { return Decode(body, out); }
bool DecodeBody(std::string_view body, PlaceItemRequest& out) { return Decode(body, out); }
bool DecodeBody(std::string_view body, MoveItemRequest& out) { return Decode(body, out); }
bool DecodeBody(std::string_view body, UpdateQuantityRequest& out) { return Decode(body, out); }
bool DecodeBody(std::string_view body, UpdateOrganizationRequest& out) { return Decode(body, out); }
bool DecodeBody(std::string_view body, UpdateMemberRequest& out) { return Decode(body, out); }
bool DecodeBody(std::string_view body, CreateInvitationRequest& out) { return Decode(body, out); }
bool DecodeBody(std::string_view body, AcceptInvitationRequest& out) { return Decode(body, out); }
bool DecodeBody(std::string_view body, ChangePasswordRequest& out) { return Decode(body, out); }
bool DecodeBody(std::string_view body, CreateApiKeyRequest& out) { return Decode(body, out); }
bool DecodeBody(std::string_view body, CreateTemplateRequest& out) { return Decode(body, out); }
bool DecodeBody(std::string_view body, ApplyTemplateRequest& out) { return Decode(body, out); }

bool DecodeTemplateNodes(std::string_view text, std::vector<TemplateNode>& out) {
  boost::json::parse_options options;
  options.max_depth = 2 * kMaxTemplateLevels + 8;
  boost::system::error_code ec;
  boost::json::value value = boost::json::parse(text, ec, {}, options);
  if (ec) return false;
  return Assign(out, std::move(value), {});
}
bool DecodeBody(std::string_view body, CreateWebhookRequest& out) { return Decode(body, out); }

std::optional<std::int64_t> ParseQueryInteger(std::string_view text) {
  if (text.empty()) return 0;
  return ParseSignedDecimal(text);
}

std::optional<SearchRequest> BindSearchRequest(const QueryLookup& first) {
  return BindQuery<SearchRequest>(first);
}

std::optional<HistoryRequest> BindHistoryRequest(const QueryLookup& first) {
  auto request = BindQuery<HistoryRequest>(first);
  if (request && request->Since && request->Until && Later(*request->Since, *request->Until)) {
    return std::nullopt;
  }
  return request;
}

}  // namespace kb::models
