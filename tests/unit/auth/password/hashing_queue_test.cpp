// The password queue: results come back to the caller, calls beyond the bound
// are refused at once, and a call whose client has gone is never worked,
// whether it left while the call waited or before the call was made.
#include "auth/password/hashing_queue.hpp"

#include <gtest/gtest.h>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "auth/password/password.hpp"
#include "common/cancel_source.hpp"

namespace kb::password {
namespace {

namespace asio = boost::asio;

// One stored hash for every case: making it is the slow part.
const std::string& StoredHash() {
  static const std::string hash = *HashPassword("secret");
  return hash;
}

struct Checked {
  std::optional<Result<bool>> result;
  std::thread::id resumed_on;
};

// Whether the call finished and found the password matching.
bool Matched(const Checked& call) { return call.result && *call.result && **call.result; }

asio::awaitable<void> CheckInto(HashingQueue& queue, Context ctx, std::string password,
                                Checked& out) {
  out.result = co_await queue.Check(ctx, std::move(password), StoredHash());
  out.resumed_on = std::this_thread::get_id();
}

asio::awaitable<void> HashInto(HashingQueue& queue, std::string password,
                               std::optional<Result<std::string>>& out) {
  out = co_await queue.Hash(Context(), std::move(password));
}

TEST(HashingQueue, HashesAndChecksAndResumesTheCaller) {
  HashingQueue queue(2, 8);
  asio::io_context io;
  Checked right, wrong;
  std::optional<Result<std::string>> hashed, too_long;
  asio::co_spawn(io, CheckInto(queue, Context(), "secret", right), asio::detached);
  asio::co_spawn(io, CheckInto(queue, Context(), "Secret", wrong), asio::detached);
  asio::co_spawn(io, HashInto(queue, "another", hashed), asio::detached);
  asio::co_spawn(io, HashInto(queue, std::string(73, 'p'), too_long), asio::detached);
  io.run();

  ASSERT_TRUE(right.result && wrong.result && hashed && too_long);
  EXPECT_TRUE(Matched(right));
  ASSERT_TRUE(*wrong.result);
  EXPECT_FALSE(**wrong.result);
  EXPECT_EQ(right.resumed_on, std::this_thread::get_id());
  ASSERT_TRUE(*hashed);
  EXPECT_TRUE(CheckPassword("another", **hashed));
  ASSERT_FALSE(*too_long);
  EXPECT_EQ(too_long->error().message, "bcrypt: password length exceeds 72 bytes");
}

// All calls are made before the first hash (tens of milliseconds) can end:
// the bound counts the running ones too, and the rest are refused as Busy.
TEST(HashingQueue, CallsBeyondTheBoundAreRefusedAsBusy) {
  constexpr std::size_t kBound = 2;
  HashingQueue queue(1, kBound);
  asio::io_context io;
  std::vector<Checked> calls(10);
  for (Checked& call : calls) {
    asio::co_spawn(io, CheckInto(queue, Context(), "secret", call), asio::detached);
  }
  io.run();

  std::size_t matched = 0, busy = 0;
  for (const Checked& call : calls) {
    ASSERT_TRUE(call.result);
    if (*call.result) {
      EXPECT_TRUE(**call.result);
      ++matched;
    } else {
      EXPECT_EQ(call.result->error().kind, ErrorKind::Busy);
      EXPECT_EQ(call.result->error().message, "password hashing is busy");
      ++busy;
    }
  }
  EXPECT_GE(matched, kBound);
  EXPECT_GE(busy, 1u);

  // Once the queue has drained, a call is taken again.
  Checked later;
  asio::co_spawn(io, CheckInto(queue, Context(), "secret", later), asio::detached);
  io.restart();
  io.run();
  EXPECT_TRUE(Matched(later));
}

// The second call waits behind the first on the single thread; its client
// leaves meanwhile, so it is answered Canceled without being worked.
TEST(HashingQueue, WorkWhoseClientHasGoneIsDroppedBeforeItStarts) {
  HashingQueue queue(1, 8);
  asio::io_context io;
  asio::cancellation_signal departed;
  Checked first, second, third;
  asio::co_spawn(io, CheckInto(queue, Context(), "secret", first), asio::detached);
  asio::co_spawn(io, CheckInto(queue, Context(departed.slot()), "secret", second), asio::detached);
  asio::co_spawn(io, CheckInto(queue, Context(), "secret", third), asio::detached);
  // Runs after the three calls are queued and long before the first ends.
  asio::post(io, [&departed] { departed.emit(asio::cancellation_type::terminal); });
  io.run();

  EXPECT_TRUE(Matched(first));
  ASSERT_TRUE(second.result && !*second.result);
  EXPECT_EQ(second.result->error().kind, ErrorKind::Canceled);
  EXPECT_TRUE(Matched(third));
}

// The client left before the calls were made (while its user was looked up,
// say), when no handler of the queue was there to hear it. The bound is one
// and another call holds it: the departed ones are answered Canceled, not
// Busy, and before that call ends, so they were neither counted nor queued.
TEST(HashingQueue, CallsWhoseClientLeftBeforeThemAreRefusedAtOnce) {
  HashingQueue queue(1, 1);
  asio::io_context io;
  CancelSource departed;
  departed.Emit(asio::cancellation_type::terminal);
  std::vector<std::string> answered;
  Checked first, checked;
  std::optional<Result<std::string>> hashed;
  auto check = [&](Context ctx, Checked& out, const char* name) -> asio::awaitable<void> {
    co_await CheckInto(queue, ctx, "secret", out);
    answered.push_back(name);
  };
  auto hash = [&]() -> asio::awaitable<void> {
    hashed = co_await queue.Hash(departed.MakeContext(), "another");
    answered.push_back("hashed");
  };
  asio::co_spawn(io, check(Context(), first, "first"), asio::detached);
  asio::co_spawn(io, check(departed.MakeContext(), checked, "checked"), asio::detached);
  asio::co_spawn(io, hash(), asio::detached);
  io.run();

  EXPECT_TRUE(Matched(first));
  ASSERT_TRUE(checked.result && !*checked.result);
  EXPECT_EQ(checked.result->error().kind, ErrorKind::Canceled);
  ASSERT_TRUE(hashed && !*hashed);
  EXPECT_EQ(hashed->error().kind, ErrorKind::Canceled);
  EXPECT_EQ(answered, (std::vector<std::string>{"checked", "hashed", "first"}));
  EXPECT_EQ(queue.Snapshot().refused, 0u);
}

}  // namespace
}  // namespace kb::password
