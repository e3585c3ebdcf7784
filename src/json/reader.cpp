// A SAX handler over boost::json::basic_parser that builds values with
// doubles parsed from the number text itself (correctly rounded), and can hand
// the members of a top-level object out one at a time.
#include "json/reader.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>
#include <charconv>
#include <cstdlib>
#include <string>

#include "json/utf8.hpp"

namespace kb::json {
namespace {

using boost::json::error_code;
using boost::json::string_view;

// Turns parser callbacks into values: Run feeds the text to the parser, and Builder either stacks
// up one whole document or hands each member of the top-level object to a sink. Open containers
// are counted in depth_, and skip_ marks an unwanted member; together they decide where each
// finished value goes. A callback that refuses input records one of these reasons, which Run turns
// into the message the public functions return.
enum class Failure { None, Number, TopKind, Member };

// Reads a JSON number literal as the nearest double. Underflow gives a zero or
// a subnormal; overflow fails, as the number cannot be held.
bool NumberFromText(const std::string& text, double& out) {
  const char* first = text.data();
  const char* last = first + text.size();
  const auto [ptr, ec] = std::from_chars(first, last, out);
  // The whole text must be consumed, not just a numeric prefix.
  if (ec == std::errc() && ptr == last) return true;
  if (ec != std::errc::result_out_of_range) return false;
  // from_chars reports overflow and underflow with the same error and leaves out unchanged, so
  // strtod tells them apart: 1e400 gives HUGE_VAL and fails, while 1e-400 gives zero and is kept.
  const double value = std::strtod(text.c_str(), nullptr);
  if (value == HUGE_VAL || value == -HUGE_VAL) return false;
  out = value;
  return true;
}

// With a null sink, everything goes on stack_ and Release returns the result. With a sink, the
// top-level object itself is never built: its scalar members are delivered directly, and its
// container members are built on stack_ one at a time.
class Builder {
 public:
  // basic_parser reads these four limits from its handler and fails when a size exceeds one.
  static constexpr std::size_t max_object_size = boost::json::object::max_size();
  static constexpr std::size_t max_array_size = boost::json::array::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();

  // A value_stack must be reset before the first value is pushed.
  explicit Builder(MemberSink* sink) : sink_(sink) { stack_.reset(); }

  Failure failure = Failure::None;
  TopLevel top = TopLevel::Null;

  // Call only after a complete parse, when the stack holds exactly one value.
  boost::json::value Release() { return stack_.release(); }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }

  bool on_object_begin(error_code& ec) {
    if (sink_ && depth_ == 0) {
      top = TopLevel::Object;
      ++depth_;
      return true;
    }
    return BeginContainer(ec);
  }
  bool on_object_end(std::size_t n, error_code& ec) {
    // The depth drops first, so the checks below see the level that holds the finished container.
    // In {"a":[1]}, "[" raises the depth from 1 to 2 and "]" lowers it to 1, which makes the array
    // a member value to deliver.
    --depth_;
    if (sink_ && depth_ == 0) return true;
    if (Skipping()) return true;
    stack_.push_object(n);
    return AfterValue({}, ec);
  }
  bool on_array_begin(error_code& ec) { return BeginContainer(ec); }
  bool on_array_end(std::size_t n, error_code& ec) {
    --depth_;
    if (Skipping()) return true;
    stack_.push_array(n);
    return AfterValue({}, ec);
  }

  bool on_key_part(string_view s, std::size_t, error_code&) {
    // Text with escapes can arrive in several parts; chars_ gathers them until the closing
    // callback appends the last one and clears it.
    chars_.append(s.data(), s.size());
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    chars_.append(s.data(), s.size());
    if (AtMemberLevel()) {
      // The name moves to key_ because chars_ is reused for the member's value. The sink is asked
      // now, before any of the value is built.
      key_.clear();
      AppendSanitizedUtf8(key_, chars_);
      skip_ = !sink_->Wants(key_);
    } else if (!skip_) {
      stack_.push_key(Sanitized());
    }
    chars_.clear();
    return true;
  }

  bool on_string_part(string_view s, std::size_t, error_code&) {
    chars_.append(s.data(), s.size());
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code& ec) {
    chars_.append(s.data(), s.size());
    if (!CheckTopKind(ec)) return false;
    if (Skipping()) {
      chars_.clear();
      return true;
    }
    if (AtMemberLevel()) {
      // Sanitized returns a view into chars_ or scratch_, so the text is copied into the value
      // before chars_ is cleared.
      const std::string_view text = Sanitized();
      boost::json::value v(boost::json::string(text.data(), text.size()));
      chars_.clear();
      return Deliver(std::move(v), {}, ec);
    }
    stack_.push_string(Sanitized());
    chars_.clear();
    return AfterValue({}, ec);
  }

  bool on_number_part(string_view s, error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  // The parser's own converted number is ignored in all three callbacks; OnNumber converts the
  // literal text, so 1 also becomes a double.
  bool on_int64(std::int64_t, string_view s, error_code& ec) { return OnNumber(s, ec); }
  bool on_uint64(std::uint64_t, string_view s, error_code& ec) { return OnNumber(s, ec); }
  bool on_double(double, string_view s, error_code& ec) { return OnNumber(s, ec); }

  bool on_bool(bool b, error_code& ec) {
    if (!CheckTopKind(ec)) return false;
    if (Skipping()) return true;
    if (AtMemberLevel()) return Deliver(boost::json::value(b), {}, ec);
    stack_.push_bool(b);
    return AfterValue({}, ec);
  }
  bool on_null(error_code& ec) {
    if (sink_ && depth_ == 0) return true;  // the whole record stays empty
    if (Skipping()) return true;
    if (AtMemberLevel()) return Deliver(boost::json::value(nullptr), {}, ec);
    stack_.push_null();
    return AfterValue({}, ec);
  }

  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

 private:
  // Member level: directly inside the top-level object of a member read.
  bool AtMemberLevel() const { return sink_ && depth_ == 1; }

  // Inside the value of an unwanted member. When that value ends at member
  // level, the next member starts afresh.
  bool Skipping() {
    // Besides answering, this ends the skip at member level, so call it when a value is finished
    // and after depth_ has been lowered.
    if (!skip_) return false;
    if (AtMemberLevel()) skip_ = false;
    return true;
  }

  std::string_view Sanitized() {
    // Valid text is returned without a copy. The view lasts until chars_ or scratch_ next changes.
    if (IsValidUtf8(chars_)) return chars_;
    scratch_.clear();
    AppendSanitizedUtf8(scratch_, chars_);
    return scratch_;
  }

  bool Fail(Failure why, error_code& ec) {
    failure = why;
    // The error code merely stops the parser; Run replaces its text according to failure.
    ec = boost::json::error::syntax;
    return false;
  }

  // A member read takes only an object or null at the top.
  bool CheckTopKind(error_code& ec) {
    if (sink_ && depth_ == 0) return Fail(Failure::TopKind, ec);
    return true;
  }

  bool BeginContainer(error_code& ec) {
    if (!CheckTopKind(ec)) return false;
    // This reads skip_ directly because Skipping() would end the skip at member level, before the
    // container's contents had passed.
    if (skip_) {
      ++depth_;
      return true;
    }
    // AfterValue releases the stack for each container member, so the next one needs a fresh
    // start.
    if (AtMemberLevel()) stack_.reset();
    ++depth_;
    return true;
  }

  bool OnNumber(string_view s, error_code& ec) {
    number_.append(s.data(), s.size());
    // A skipped number is never converted, so 1e999 inside an unwanted member does not fail as out
    // of range.
    if (skip_) {
      number_.clear();
      Skipping();
      return true;
    }
    double d = 0;
    if (!NumberFromText(number_, d)) return Fail(Failure::Number, ec);
    if (!CheckTopKind(ec)) return false;
    bool ok;
    if (AtMemberLevel()) {
      ok = Deliver(boost::json::value(d), number_, ec);
    } else {
      stack_.push_double(d);
      ok = AfterValue({}, ec);
    }
    // Cleared only after delivery, since the sink receives a view of number_. A sink that keeps
    // the literal must copy it.
    number_.clear();
    return ok;
  }

  // A container or scalar just finished on the stack: at member level it is
  // a whole member value.
  bool AfterValue(std::string_view number_text, error_code& ec) {
    if (!AtMemberLevel()) return true;
    return Deliver(stack_.release(), number_text, ec);
  }

  bool Deliver(boost::json::value&& v, std::string_view number_text, error_code& ec) {
    if (!sink_->OnMember(key_, std::move(v), number_text)) return Fail(Failure::Member, ec);
    return true;
  }

  MemberSink* sink_;
  boost::json::value_stack stack_;
  std::size_t depth_ = 0;
  bool skip_ = false;
  std::string key_;
  std::string chars_;
  std::string scratch_;
  std::string number_;
};

// A member read holds its values one level below the top-level object.
boost::json::parse_options Options(const MemberSink* sink) {
  boost::json::parse_options options;
  options.max_depth = sink != nullptr ? kMaxDepth + 1 : kMaxDepth;
  // Invalid bytes must get past the parser for Sanitized to replace them.
  options.allow_invalid_utf8 = true;
  return options;
}

bool IsBlank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

struct Outcome {
  std::size_t consumed = 0;
  Failure failure = Failure::None;
  std::string message;  // empty on success
};

Outcome Run(boost::json::basic_parser<Builder>& parser, std::string_view text) {
  Outcome outcome;
  if (IsBlank(text)) {
    outcome.message = "unexpected end of JSON input";
    return outcome;
  }
  error_code ec;
  // The false says no more text will follow, so a cut-off value is an error. Parsing stops after
  // the first value without rejecting what comes next; consumed lets the caller check that.
  outcome.consumed = parser.write_some(false, text.data(), text.size(), ec);
  outcome.failure = parser.handler().failure;
  if (ec || !parser.done()) {
    outcome.message = ec ? ec.message() : "unexpected end of JSON input";
    // Later assignments win, so a reason recorded by the handler replaces the parser's generic
    // syntax message.
    if (ec == boost::json::error::too_deep) outcome.message = "JSON nested too deeply";
    if (outcome.failure == Failure::Number) outcome.message = "number out of range";
    if (outcome.failure == Failure::TopKind) outcome.message = "JSON value is not an object";
    if (outcome.failure == Failure::Member) outcome.message = "JSON member of the wrong kind";
  }
  return outcome;
}

}  // namespace

Result<boost::json::value> ReadValue(std::string_view text) {
  boost::json::basic_parser<Builder> parser(Options(nullptr), nullptr);
  Outcome outcome = Run(parser, text);
  if (!outcome.message.empty()) return Fail(std::move(outcome.message));
  // This check is what separates it from ReadFirstValue: "1 2" fails here but gives 1 there.
  if (!IsBlank(text.substr(outcome.consumed))) {
    return Fail("invalid character after top-level value");
  }
  return parser.handler().Release();
}

Result<boost::json::value> ReadFirstValue(std::string_view text) {
  boost::json::basic_parser<Builder> parser(Options(nullptr), nullptr);
  Outcome outcome = Run(parser, text);
  if (!outcome.message.empty()) return Fail(std::move(outcome.message));
  return parser.handler().Release();
}

Result<TopLevel> ReadFirstObjectMembers(std::string_view text, MemberSink& sink) {
  boost::json::basic_parser<Builder> parser(Options(&sink), &sink);
  // Members reach the sink while parsing is still under way. For {"a":1,} the sink gets "a" before
  // the read fails, so a caller must discard what it collected on failure.
  Outcome outcome = Run(parser, text);
  if (!outcome.message.empty()) return Fail(std::move(outcome.message));
  return parser.handler().top;
}

const char* KindName(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::object:
      return "object";
    case boost::json::kind::array:
      return "array";
    case boost::json::kind::string:
      return "string";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_:
      return "number";
    case boost::json::kind::bool_:
      return "boolean";
    case boost::json::kind::null:
      return "null";
  }
  // Reached only if kind() holds none of the listed values.
  return "value";
}

}  // namespace kb::json
