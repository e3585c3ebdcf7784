// Writing samples in the text format.
#include "metrics/text_format.hpp"

#include <charconv>
#include <cmath>

namespace kb::metrics {

namespace {

// Label values escape backslash, double quote and line feed; HELP texts
// backslash and line feed.
void AppendEscaped(std::string& out, std::string_view text, bool quotes) {
  // One pass over the input, so a backslash added here is never escaped a second time.
  for (char c : text) {
    if (c == '\\') {
      out.append("\\\\");
    } else if (c == '\n') {
      out.append("\\n");
    } else if (c == '"' && quotes) {
      out.append("\\\"");
    } else {
      out.push_back(c);
    }
  }
}

// The shortest text that reads back as value; bucket bounds in plain
// decimals ("0.0005"), as the usual client libraries write them.
void AppendNumber(std::string& out, double value, bool fixed = false) {
  // std::to_chars would write "inf" here, while the format spells infinity with a sign and a
  // capital.
  if (std::isinf(value)) {
    out.append(value > 0 ? "+Inf" : "-Inf");
    return;
  }
  char buffer[64];
  // Without a format, to_chars picks the shorter notation, so 0.0005 would come out as "5e-04";
  // fixed keeps it "0.0005".
  auto [end, ec] =
      fixed ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
            : std::to_chars(buffer, buffer + sizeof buffer, value);
  // On an error the buffer's content is unspecified, so the range is made empty and nothing is
  // appended.
  out.append(buffer, ec == std::errc() ? end : buffer);
}

}  // namespace

void TextWriter::Family(std::string_view name, std::string_view type, std::string_view help) {
  text_.append("# HELP ").append(name).push_back(' ');
  AppendEscaped(text_, help, false);
  text_.append("\n# TYPE ").append(name).push_back(' ');
  text_.append(type).push_back('\n');
}

// Writes all of a sample line before its value, including the separating space; the caller adds
// the value and the line feed.
void TextWriter::Head(std::string_view name, std::string_view suffix, Labels labels,
                      const Label* extra) {
  text_.append(name).append(suffix);
  if (labels.size() == 0 && extra == nullptr) {
    text_.push_back(' ');
    return;
  }
  text_.push_back('{');
  bool first = true;
  auto label = [&](const Label& entry) {
    if (!first) text_.push_back(',');
    first = false;
    text_.append(entry.first).append("=\"");
    AppendEscaped(text_, entry.second, true);
    text_.push_back('"');
  };
  for (const Label& entry : labels) label(entry);
  if (extra != nullptr) label(*extra);
  text_.append("} ");
}

void TextWriter::Sample(std::string_view name, Labels labels, std::int64_t value) {
  Head(name, "", labels);
  text_.append(std::to_string(value)).push_back('\n');
}

void TextWriter::Sample(std::string_view name, Labels labels, double value) {
  Head(name, "", labels);
  AppendNumber(text_, value);
  text_.push_back('\n');
}

void TextWriter::Histogram(std::string_view name, Labels labels,
                           const HistogramSnapshot& snapshot) {
  const auto bounds = LatencyBounds();
  std::int64_t cumulative = 0;
  std::string le;
  // Buckets hold separate counts and are summed as they go: 2, 3, 1 is written as 2, 5, 6. An
  // index past the last bound gets HUGE_VAL, which AppendNumber writes as "+Inf".
  for (std::size_t i = 0; i < snapshot.buckets.size(); ++i) {
    cumulative += snapshot.buckets[i];
    le.clear();
    AppendNumber(le, i < bounds.size() ? bounds[i] : HUGE_VAL, true);
    // extra only views le, so le must stay unchanged until Head has copied it.
    const Label extra{"le", le};
    Head(name, "_bucket", labels, &extra);
    text_.append(std::to_string(cumulative)).push_back('\n');
  }
  Head(name, "_sum", labels);
  // Nanoseconds to seconds: 1500000000 gives 1.5.
  AppendNumber(text_, static_cast<double>(snapshot.sum_nanoseconds) / 1e9);
  text_.push_back('\n');
  // The count is the final running total, so it always equals the last bucket written.
  Head(name, "_count", labels);
  text_.append(std::to_string(cumulative)).push_back('\n');
}

}  // namespace kb::metrics
