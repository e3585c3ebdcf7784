// Request binding. Bodies: the first JSON value of the body decoded into the
// record (member names exact, then case-insensitive; null leaves the empty
// value; later duplicates win; unknown members ignored). Any failure is
// reported as false and the reason is not shown to clients.
#pragma once

#include <optional>
#include <string_view>

#include "models/records.hpp"

namespace kb::models {

bool DecodeBody(std::string_view body, LoginRequest& out);
bool DecodeBody(std::string_view body, RegisterRequest& out);
bool DecodeBody(std::string_view body, CreateItemRequest& out);
bool DecodeBody(std::string_view body, CreateLocationRequest& out);
bool DecodeBody(std::string_view body, PlaceItemRequest& out);
bool DecodeBody(std::string_view body, MoveItemRequest& out);
bool DecodeBody(std::string_view body, UpdateQuantityRequest& out);

// Query binding of SearchRequest. first(key) gives the key's first value or
// nullopt when absent. Returns nullopt when an integer member is not a
// base-10 number (an empty value reads as 0).
template <class FirstValue>
std::optional<SearchRequest> BindSearchRequest(FirstValue&& first);

// Reads a query integer: optional sign, base 10, empty is 0.
std::optional<std::int64_t> ParseQueryInteger(std::string_view text);

template <class FirstValue>
std::optional<SearchRequest> BindSearchRequest(FirstValue&& first) {
  SearchRequest request;
  if (auto v = first("q")) request.Query = std::string(*v);
  if (auto v = first("category")) request.Category = std::string(*v);
  if (auto v = first("address")) request.Address = std::string(*v);
  if (auto v = first("page")) {
    auto n = ParseQueryInteger(*v);
    if (!n) return std::nullopt;
    request.Page = *n;
  }
  if (auto v = first("page_size")) {
    auto n = ParseQueryInteger(*v);
    if (!n) return std::nullopt;
    request.PageSize = *n;
  }
  return request;
}

}  // namespace kb::models
