// The event form: the history entry and its position.
#include "service/webhook_event.hpp"

#include "json/string.hpp"
#include "models/json_forms.hpp"

namespace kb::service {

std::string EventJson(const models::StockMovement& movement, std::string_view position) {
  std::string out = models::ToJson(movement);
  out.pop_back();  // the entry's closing brace
  out += ",\"position\":";
  json::AppendString(out, position);
  out += '}';
  return out;
}

}  // namespace kb::service
