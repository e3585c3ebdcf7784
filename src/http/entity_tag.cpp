// Entity tags as RFC 9110 writes them: entity-tag = [ "W/" ] DQUOTE *etagc
// DQUOTE, etagc = %x21 / %x23-7E / obs-text, lists separated by commas and
// optional white space.
#include "http/entity_tag.hpp"

#include "common/sha256.hpp"

namespace kb::http {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

bool IsTagChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u == 0x21 || (u >= 0x23 && u <= 0x7E) || u >= 0x80;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// One member of the list, or nullopt when it is no entity tag.
std::optional<TagList::Tag> ParseTag(std::string_view text) {
  TagList::Tag tag;
  if (text.starts_with("W/")) {
    tag.weak = true;
    text.remove_prefix(2);
  }
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::nullopt;
  for (char c : text.substr(1, text.size() - 2)) {
    if (!IsTagChar(c)) return std::nullopt;
  }
  tag.opaque = text;
  return tag;
}

// The opaque part of a current tag, without a W/ it may carry.
std::string_view Opaque(std::string_view current) {
  if (current.starts_with("W/")) current.remove_prefix(2);
  return current;
}

}  // namespace

std::string StrongTagOf(std::string_view representation) {
  std::string tag = "\"";
  tag.append(Sha256Hex(representation));
  tag += '"';
  return tag;
}

bool TagList::MatchesStrongly(std::string_view current) const {
  if (any) return true;
  if (malformed || current.starts_with("W/")) return false;
  for (const Tag& tag : tags) {
    if (!tag.weak && tag.opaque == current) return true;
  }
  return false;
}

bool TagList::MatchesWeakly(std::string_view current) const {
  if (any) return true;
  if (malformed) return false;
  for (const Tag& tag : tags) {
    if (tag.opaque == Opaque(current)) return true;
  }
  return false;
}

std::optional<TagList> ParseTagList(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  TagList list;
  const std::string_view whole = Trimmed(*value);
  if (whole == "*") {
    list.any = true;
    return list;
  }
  std::string_view rest = whole;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view member = Trimmed(rest.substr(0, comma));
    // Empty members are allowed by the list syntax and say nothing.
    if (!member.empty()) {
      auto tag = ParseTag(member);
      if (!tag) {
        list.malformed = true;
      } else {
        list.tags.push_back(*tag);
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return list;
}

}  // namespace kb::http
