// The departing-client watch.
#include "http/client_watch.hpp"

#include <sys/socket.h>

#include <boost/asio/post.hpp>
#include <cerrno>

#include "http/session_group.hpp"

namespace kb::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Shared with the wait's completion, which may run after the watch is gone;
// once stopped it touches neither the socket nor the signal again.
struct ClientWatchState {
  tcp::socket* socket;
  CancelSource* request;
  bool stopped = false;
  bool waiting = false;
  bool gone = false;
};

namespace {

void Arm(const std::shared_ptr<ClientWatch::State>& state);

void OnReadable(const std::shared_ptr<ClientWatch::State>& state, boost::system::error_code ec) {
  state->waiting = false;
  if (state->stopped || ec == asio::error::operation_aborted) return;
  if (!ec) {
    char byte;
    const ssize_t n = ::recv(state->socket->native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return;  // the next request: the client is still there
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      Arm(state);
      return;
    }
  }
  state->gone = true;
  state->request->Emit(kCancel);
}

void Arm(const std::shared_ptr<ClientWatch::State>& state) {
  state->waiting = true;
  state->socket->async_wait(tcp::socket::wait_read,
                            [state](boost::system::error_code ec) { OnReadable(state, ec); });
}

}  // namespace

ClientWatch::ClientWatch(tcp::socket& socket, CancelSource& request,
                         std::shared_ptr<State>& spare) {
  // On the connection's thread only, so the count is exact: one means no
  // wait or posted check of an earlier watch holds the state any more.
  if (spare && spare.use_count() == 1) {
    *spare = State{&socket, &request};
  } else {
    spare = std::make_shared<State>(State{&socket, &request});
  }
  state_ = spare;
  asio::post(socket.get_executor(), [state = state_] {
    if (!state->stopped) Arm(state);
  });
}

ClientWatch::~ClientWatch() {
  state_->stopped = true;
  if (state_->waiting) {
    boost::system::error_code ignored;
    state_->socket->cancel(ignored);
  }
}

bool ClientWatch::ClientGone() const { return state_->gone; }

}  // namespace kb::http
