// The Prometheus text exposition format, version 0.0.4: a family header
// (HELP and TYPE) followed by its samples, label values escaped.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "metrics/histograms.hpp"

namespace kb::metrics {

inline constexpr std::string_view kTextContentType = "text/plain; version=0.0.4; charset=utf-8";

using Label = std::pair<std::string_view, std::string_view>;
using Labels = std::initializer_list<Label>;

class TextWriter {
 public:
  // type is counter, gauge or histogram. Each family is written once, its
  // samples right after it.
  void Family(std::string_view name, std::string_view type, std::string_view help);
  void Sample(std::string_view name, Labels labels, std::int64_t value);
  void Sample(std::string_view name, Labels labels, double value);
  // name_bucket{...,le="..."} cumulated, then name_sum (seconds) and name_count.
  void Histogram(std::string_view name, Labels labels, const HistogramSnapshot& snapshot);

  std::string Take() { return std::move(text_); }

 private:
  void Head(std::string_view name, std::string_view suffix, Labels labels,
            const Label* extra = nullptr);
  std::string text_;
};

}  // namespace kb::metrics
