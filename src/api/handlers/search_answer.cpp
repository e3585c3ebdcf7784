// A search page in parts: the first read before the answer begins (its
// failure is the usual failure answer), the rest by a body source that reads
// the next part only once the socket has taken the one before.
#include "api/handlers/search_answer.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "api/handlers/failure_statuses.hpp"
#include "api/handlers/page_cursor.hpp"
#include "api/handlers/request_steps.hpp"

namespace kb::handlers {

namespace {

using boost::asio::awaitable;
using Part = models::Continued<models::SearchResponse, models::SearchKey>;

// The part's matches as members of the page's list; `first` when they open it.
void AppendMatches(std::string& out, const Part& part, bool first) {
  if (!part.page.Items) return;
  for (const auto& match : *part.page.Items) {
    if (!first) out += ',';
    first = false;
    models::AppendJson(out, match);
  }
}

// The parts after the first, then the end of the page's JSON.
class SearchRest final : public http::BodySource {
 public:
  SearchRest(std::shared_ptr<service::OperationsService> service, Context ctx, Uuid orgID,
             models::SearchRequest query, models::SearchKey after, std::int64_t remaining,
             std::string end)
      : service_(std::move(service)),
        ctx_(ctx),
        orgID_(orgID),
        query_(std::move(query)),
        after_(std::move(after)),
        remaining_(remaining),
        end_(std::move(end)) {}

  awaitable<Result<bool>> Next(std::string& out) override {
    if (remaining_ > 0 && after_) {
      auto part = co_await service_->SearchMore(ctx_, orgID_, query_, *after_,
                                                std::min(remaining_, kSearchPart));
      if (!part) co_return Fail(std::move(part.error()));
      AppendMatches(out, *part, false);
      remaining_ -= part->page.Items ? static_cast<std::int64_t>(part->page.Items->size()) : 0;
      after_ = std::move(part->next);
    }
    if (remaining_ > 0 && after_) co_return true;
    out += end_;
    co_return false;
  }

 private:
  std::shared_ptr<service::OperationsService> service_;
  Context ctx_;
  Uuid orgID_;
  models::SearchRequest query_;
  std::optional<models::SearchKey> after_;
  std::int64_t remaining_;
  std::string end_;
};

// The key of the page's last match when matches follow it: a walk over the
// page's other parts that keeps only their keys, since the Link header goes
// out before the page does. Without matches after the page it is not
// walked. Its error is the search's.
awaitable<Result<std::optional<models::SearchKey>>> KeyAfterPage(
    service::OperationsService& service, Context ctx, Uuid orgID,
    const models::SearchRequest& query, bool numbered, std::int64_t total, models::SearchKey key,
    std::int64_t remaining) {
  if (numbered) {
    // Every match up to the page's end is on this page or before it.
    std::int64_t end = 0;
    if (__builtin_mul_overflow(query.Page, query.PageSize, &end) || total <= end) {
      co_return std::nullopt;
    }
  }
  std::optional<models::SearchKey> next = std::move(key);
  while (remaining > 0 && next) {
    auto part =
        co_await service.SearchMore(ctx, orgID, query, *next, std::min(remaining, kSearchPart));
    if (!part) co_return Fail(std::move(part.error()));
    remaining -= part->page.Items ? static_cast<std::int64_t>(part->page.Items->size()) : 0;
    next = std::move(part->next);
  }
  co_return next;
}

}  // namespace

awaitable<void> AnswerSearch(std::shared_ptr<service::OperationsService> service,
                             const http::Request& req, http::Response& res, Uuid orgID,
                             models::SearchRequest query, std::optional<models::SearchKey> after) {
  const bool numbered = !after.has_value();
  auto first = co_await service->Search(req.Ctx(), orgID, query, std::move(after), kSearchPart);
  if (!first) co_return WriteFailure(res, failures::kSearch, first.error());
  const std::int64_t read =
      first->page.Items ? static_cast<std::int64_t>(first->page.Items->size()) : 0;
  if (query.PageSize <= read || !first->next) {
    WriteRecord(res, 200, first->page);
    if (first->next) LinkNext(req, res, EncodeCursor(*first->next));
    co_return;
  }

  const std::int64_t remaining = query.PageSize - read;
  auto link = co_await KeyAfterPage(*service, req.Ctx(), orgID, query, numbered,
                                    first->page.TotalCount, *first->next, remaining);
  if (!link) co_return WriteFailure(res, failures::kSearch, link.error());
  // The page's JSON around its matches, as the whole page would have it.
  models::SearchResponse frame;
  frame.Items.emplace();
  frame.TotalCount = first->page.TotalCount;
  std::string whole;
  models::AppendJson(whole, frame);
  const std::size_t list_end = whole.find("[]") + 1;

  std::string& body = res.JsonBody(200);
  body.assign(whole, 0, list_end);
  AppendMatches(body, *first, true);
  if (*link) LinkNext(req, res, EncodeCursor(**link));
  res.rest =
      std::make_shared<SearchRest>(std::move(service), req.Ctx(), orgID, std::move(query),
                                   std::move(*first->next), remaining, whole.substr(list_end));
}

}  // namespace kb::handlers
