// Sending one sd_notify datagram.
#include "notify/notify.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kb::notify {

Result<void> Notify(std::string_view state) {
  const char* name = std::getenv("NOTIFY_SOCKET");
  if (name == nullptr || *name == '\0') return {};
  const std::string_view path(name);

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return Fail("NOTIFY_SOCKET is too long");
  if (path.front() != '/' && path.front() != '@') {
    return Fail("NOTIFY_SOCKET is neither a path nor an abstract name");
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  // An abstract name starts with a zero byte and is exactly as long as given,
  // with no terminating zero; a path keeps its terminating zero.
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
  if (path.front() == '@') {
    address.sun_path[0] = '\0';
  } else {
    ++length;
  }

  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Fail(std::string("notify socket: ") + std::strerror(errno));
  const ssize_t sent = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&address), length);
  const int saved = errno;
  ::close(fd);
  if (sent < 0) return Fail(std::string("notify send: ") + std::strerror(saved));
  if (static_cast<std::size_t>(sent) != state.size()) return Fail("notify send: short datagram");
  return {};
}

}  // namespace kb::notify
