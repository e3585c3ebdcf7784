// A search page in parts: the first read before the answer begins (its
// failure is the usual failure answer), the rest by a body source that reads
// the next part only once the socket has taken the one before.
#include "api/handlers/search_answer.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "api/handlers/failure_statuses.hpp"
#include "api/handlers/page_cursor.hpp"
#include "api/handlers/request_steps.hpp"

namespace kb::handlers {

namespace {

using boost::asio::awaitable;

// The page's matches from the first part on, rendered a few at a time, each
// later part read once the ones before have been taken; then the end of the
// page's JSON.
class SearchRest final : public http::BodySource {
 public:
  SearchRest(std::shared_ptr<service::OperationsService> service, Context ctx, Uuid orgID,
             models::SearchRequest query, std::vector<models::ItemWithLocation> matches,
             std::optional<models::SearchKey> after, std::int64_t remaining, std::string end)
      : service_(std::move(service)),
        ctx_(ctx),
        orgID_(orgID),
        query_(std::move(query)),
        matches_(std::move(matches)),
        after_(std::move(after)),
        remaining_(remaining),
        end_(std::move(end)) {}

  awaitable<Result<bool>> Next(std::string& out) override {
    if (at_ == matches_.size() && MoreToRead()) {
      auto part = co_await service_->SearchMore(ctx_, orgID_, query_, *after_,
                                                std::min(remaining_, kSearchPart));
      if (!part) co_return Fail(std::move(part.error()));
      matches_ = std::move(part->page.Items).value_or(std::vector<models::ItemWithLocation>{});
      at_ = 0;
      remaining_ -= static_cast<std::int64_t>(matches_.size());
      after_ = std::move(part->next);
    }
    const std::size_t stop = std::min(matches_.size(), at_ + kMatchesPerPiece);
    for (; at_ < stop; ++at_) {
      if (!first_) out += ',';
      first_ = false;
      models::AppendJson(out, matches_[at_]);
    }
    if (at_ < matches_.size() || MoreToRead()) co_return true;
    std::vector<models::ItemWithLocation>().swap(matches_);
    out += end_;
    co_return false;
  }

 private:
  // Matches rendered per piece: a small share of a connection's send budget.
  static constexpr std::size_t kMatchesPerPiece = 100;

  bool MoreToRead() const { return remaining_ > 0 && after_.has_value(); }

  std::shared_ptr<service::OperationsService> service_;
  Context ctx_;
  Uuid orgID_;
  models::SearchRequest query_;
  std::vector<models::ItemWithLocation> matches_;
  std::size_t at_ = 0;
  bool first_ = true;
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
  if (!first->page.Items) {
    WriteRecord(res, 200, first->page);
    co_return;
  }
  const auto read = static_cast<std::int64_t>(first->page.Items->size());
  // Whether the first part holds the whole page; if not, the rest of it
  // follows the part's last key.
  const bool whole = query.PageSize <= read || !first->next;
  std::optional<models::SearchKey> link = first->next;
  std::optional<models::SearchKey> rest_after;
  std::int64_t remaining = 0;
  if (!whole) {
    remaining = query.PageSize - read;
    rest_after = first->next;
    auto last = co_await KeyAfterPage(*service, req.Ctx(), orgID, query, numbered,
                                      first->page.TotalCount, *first->next, remaining);
    if (!last) co_return WriteFailure(res, failures::kSearch, last.error());
    link = std::move(*last);
  }
  // The page's JSON around its matches, as the whole page would have it.
  models::SearchResponse frame;
  frame.Items.emplace();
  frame.TotalCount = first->page.TotalCount;
  std::string framed;
  models::AppendJson(framed, frame);
  const std::size_t list_end = framed.find("[]") + 1;

  res.JsonBody(200).assign(framed, 0, list_end);
  if (link) LinkNext(req, res, EncodeCursor(*link));
  res.rest = std::make_shared<SearchRest>(std::move(service), req.Ctx(), orgID, std::move(query),
                                          std::move(*first->page.Items), std::move(rest_after),
                                          remaining, framed.substr(list_end));
}

}  // namespace kb::handlers
