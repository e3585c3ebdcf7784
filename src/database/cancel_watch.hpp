// Watches a request's cancellation slot for the length of one statement. When
// the slot fires it remembers that and interrupts whichever wait is pending
// (a socket readiness wait or the wait for a pooled connection); the
// statement code then asks the server to cancel and finishes cleanly.
#pragma once

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/system/error_code.hpp>

namespace kb::database {

class CancelWatch {
 public:
  explicit CancelWatch(boost::asio::cancellation_slot slot) : slot_(slot) {
    if (slot_.is_connected()) {
      slot_.assign([this](boost::asio::cancellation_type type) {
        if (type == boost::asio::cancellation_type::none) return;
        canceled_ = true;
        if (interrupt_ != nullptr) interrupt_(target_);
      });
    }
  }
  ~CancelWatch() {
    if (slot_.is_connected()) slot_.clear();
  }
  CancelWatch(const CancelWatch&) = delete;
  CancelWatch& operator=(const CancelWatch&) = delete;

  bool Canceled() const { return canceled_; }

  // Registers the object whose cancel() ends the wait about to start; Disarm
  // once the wait is over.
  template <class Waitable>
  void Arm(Waitable& waitable) {
    target_ = &waitable;
    interrupt_ = [](void* target) {
      auto* waitable = static_cast<Waitable*>(target);
      if constexpr (requires(boost::system::error_code& ec) { waitable->cancel(ec); }) {
        boost::system::error_code ignored;
        waitable->cancel(ignored);
      } else {
        waitable->cancel();
      }
    };
  }
  void Disarm() {
    target_ = nullptr;
    interrupt_ = nullptr;
  }

 private:
  boost::asio::cancellation_slot slot_;
  bool canceled_ = false;
  void* target_ = nullptr;
  void (*interrupt_)(void*) = nullptr;
};

}  // namespace kb::database
