// The connections of one I/O thread, each known to the engine only by the
// cancellation signal it runs on. Shutdown emits on them: first "finish"
// (total cancellation: stop when idle, else close after the answer in
// progress), then "cancel" (terminal: the request in progress is cancelled
// like a departing client's) at the drain deadline. Touched only on that
// thread.
#pragma once

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <list>
#include <utility>

namespace kb::http {

inline constexpr boost::asio::cancellation_type kFinish = boost::asio::cancellation_type::total;
inline constexpr boost::asio::cancellation_type kCancel = boost::asio::cancellation_type::terminal;

class SessionGroup {
 public:
  // A connection's place in the group for the length of its session; the
  // handler hears what shutdown asks, including a request made before the
  // session joined.
  class Member {
   public:
    template <class Handler>
    Member(SessionGroup& group, Handler handler)
        : group_(group), entry_(group.signals_.emplace(group.signals_.end())) {
      entry_->slot().assign(std::move(handler));
      if (group.emitted_ != boost::asio::cancellation_type::none) entry_->emit(group.emitted_);
    }
    ~Member() {
      entry_->slot().clear();
      group_.signals_.erase(entry_);
    }
    Member(const Member&) = delete;
    Member& operator=(const Member&) = delete;

   private:
    SessionGroup& group_;
    std::list<boost::asio::cancellation_signal>::iterator entry_;
  };

  // Emits type on every member's signal, and on those that join later.
  void Emit(boost::asio::cancellation_type type) {
    emitted_ = type;
    for (auto& signal : signals_) signal.emit(type);
  }

 private:
  std::list<boost::asio::cancellation_signal> signals_;
  boost::asio::cancellation_type emitted_ = boost::asio::cancellation_type::none;
};

}  // namespace kb::http
