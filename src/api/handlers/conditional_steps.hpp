// The conditional request steps of the handlers of single records (items,
// locations, any record with a JSON form): the strong ETag every answer of
// the record carries, If-None-Match on its GET and If-Match on its PUT and
// DELETE. A record's tag is the digest of its JSON form as a read gives it,
// so it needs no column of its own, is the same on every instance and
// across restarts, and changes whenever what a read answers does.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "models/records.hpp"

#include "http/entity_tag.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "models/checked_write.hpp"
#include "models/json_forms.hpp"

namespace kb::handlers {

// The form a record's tag is taken from: the record as a read of it gives
// it back, so the answer of a write and the reads after it share one tag.
template <class T>
const T& AsReadBack(const T& record) {
  return record;
}
// A location stored without coordinates reads back with the empty object.
inline models::StorageLocation AsReadBack(const models::StorageLocation& location) {
  models::StorageLocation read = location;
  if (!read.Coordinates) read.Coordinates = models::JSON{};
  return read;
}

// The record's tag.
template <class T>
std::string TagOf(const T& record) {
  std::string body;
  models::AppendJson(body, AsReadBack(record));
  return http::StrongTagOf(body);
}

// The answer of status with the record and its ETag; a GET whose
// If-None-Match names the tag is answered 304 with the tag and no body.
template <class T>
void WriteTaggedRecord(const http::Request& request, http::Response& response, unsigned status,
                       const T& record) {
  std::string tag = TagOf(record);
  const auto ifNoneMatch = http::ParseTagList(request.Header("If-None-Match"));
  if (request.Method() == "GET" && ifNoneMatch && ifNoneMatch->MatchesWeakly(tag)) {
    response.status = 304;
    response.content_type = {};
    response.body.clear();
    response.written = true;
  } else {
    models::AppendJson(response.JsonBody(status), record);
  }
  response.headers.emplace_back("ETag", std::move(tag));
}

// The If-Match of a PUT or DELETE as a check of the stored record: none when
// the field is absent or "*", which ask only that the record exists, as every
// write always has. The check reads the request's field, so it lives no
// longer than the request.
template <class T>
std::optional<models::RecordCheck<T>> IfMatchCheck(const http::Request& request) {
  auto list = http::ParseTagList(request.Header("If-Match"));
  if (!list || list->any) return std::nullopt;
  return models::RecordCheck<T>(
      [list = std::move(*list)](const T& stored) {
        return list.MatchesStrongly(TagOf(stored));
      });
}

// 412 {"error": "Precondition failed"} with the ETag of the record as stored.
template <class T>
void WritePreconditionFailed(http::Response& response, const T& stored) {
  response.JsonError(412, "Precondition failed");
  response.headers.emplace_back("ETag", TagOf(stored));
}

}  // namespace kb::handlers
