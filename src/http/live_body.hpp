// An answer that stays open and is fed pieces as things happen (a stream of
// server-sent events). Its producer pushes pieces from any thread; the
// connection sends each as soon as the socket takes it, a fixed idle piece
// when nothing came for a while, and ends the answer when the producer ends
// it, when the client falls too far behind, when the client leaves, or when
// shutdown begins. A Response carries it in `live` (response.hpp); what the
// Response's body and rest hold goes out first.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

namespace kb::http {

struct LiveBodyOptions {
  // Pushed bytes the socket has not taken yet (waiting here, or being
  // written) beyond which the answer ends:
  // a client that reads this slowly resumes later rather than making the
  // server hold its backlog.
  std::size_t max_behind_bytes = 1 << 20;
  // Sent after this long without a piece, so that proxies and clients see
  // the answer alive; 0 for none.
  std::chrono::steady_clock::duration idle_every = std::chrono::seconds(15);
  std::string idle_piece;
};

class LiveBody : public std::enable_shared_from_this<LiveBody> {
 public:
  explicit LiveBody(LiveBodyOptions options);
  LiveBody(const LiveBody&) = delete;
  LiveBody& operator=(const LiveBody&) = delete;

  // Appends a piece; false once the answer has ended (the producer may then
  // let it go), including by this piece taking it past max_behind_bytes.
  // Any thread.
  bool Push(std::string_view piece);
  // Ends the answer once what was pushed before has gone out. Any thread.
  void End();
  // Ends the answer at once, dropping what was not sent. Any thread.
  void Abandon();
  // Whether the answer has ended or is ending. Any thread.
  bool Ended() const;

  // What the connection takes: moves what was pushed into out (empty when
  // nothing is waiting) and gives whether the answer goes on after it. The
  // taken bytes count as behind until the connection takes or waits again.
  bool Take(std::string& out);
  // Waits until a piece is pushed, the answer ends, or `until`; the
  // connection's coroutine only, one wait at a time.
  boost::asio::awaitable<void> Wait(std::chrono::steady_clock::time_point until);

  const LiveBodyOptions& Options() const { return options_; }

 private:
  void WakeLocked();

  const LiveBodyOptions options_;
  mutable std::mutex mutex_;
  std::string pending_;
  std::size_t sending_ = 0;  // taken and not yet known to be sent
  bool ended_ = false;
  // The waiting connection's wake-up, set while it waits.
  struct Waiter;
  std::shared_ptr<Waiter> waiter_;
};

}  // namespace kb::http
