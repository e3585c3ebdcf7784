// The sd_notify sender against a datagram socket of the test's own: socket
// paths and abstract names, and the names it refuses.
#include "notify/notify.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace kb::notify {
namespace {

// A bound unix datagram socket; name is what NOTIFY_SOCKET would hold.
class Listener {
 public:
  // The name must be non-empty and fit in sun_path with its terminator, since front() and the copy
  // below depend on it.
  explicit Listener(const std::string& name) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    // The length covers the bytes used, not the whole structure. With the path at offset 2, "@ab"
    // gives 2 + 3 = 5, while "/tmp/x" gives 2 + 6 + 1 = 9 with its terminator.
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    if (name.front() == '@') {
      // Linux marks an abstract name by a leading zero byte, which replaces the '@' in place, so
      // the length stays the same.
      address.sun_path[0] = '\0';
    } else {
      ++length;
    }
    // The result is kept for the test to assert, because gtest's fatal assertions cannot be used
    // in a constructor.
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0;
    // Receive gives up after two seconds, so a message that never arrives fails the test instead
    // of hanging it.
    timeval wait{2, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  ~Listener() { ::close(fd_); }

  bool bound() const { return bound_; }
  std::string Receive() {
    char buffer[256];
    // One recv takes one datagram, so two notifications are never joined.
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    return got < 0 ? std::string("<nothing>") : std::string(buffer, static_cast<std::size_t>(got));
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

class NotifyTest : public testing::Test {
 protected:
  // The environment belongs to the whole process, so a leftover value would reach later tests.
  void TearDown() override { ::unsetenv("NOTIFY_SOCKET"); }
};

TEST_F(NotifyTest, WithoutTheVariableNothingIsSentAndNothingFails) {
  ::unsetenv("NOTIFY_SOCKET");
  EXPECT_TRUE(Notify("READY=1").has_value());
  ::setenv("NOTIFY_SOCKET", "", 1);
  EXPECT_TRUE(Notify("READY=1").has_value());
}

TEST_F(NotifyTest, SendsToASocketPath) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("kb-notify-" + std::to_string(::getpid())))
          .string();
  ::unlink(path.c_str());
  // A socket file left at this path would make bind fail, hence the unlink before it.
  Listener listener(path);
  ASSERT_TRUE(listener.bound());
  ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
  ASSERT_TRUE(Notify("READY=1").has_value());
  EXPECT_EQ(listener.Receive(), "READY=1");
  ASSERT_TRUE(Notify("STOPPING=1").has_value());
  EXPECT_EQ(listener.Receive(), "STOPPING=1");
  ::unlink(path.c_str());
}

TEST_F(NotifyTest, SendsToAnAbstractName) {
  // The process id keeps parallel runs apart. An abstract name leaves no file to unlink.
  const std::string name = "@kb-notify-test-" + std::to_string(::getpid());
  Listener listener(name);
  ASSERT_TRUE(listener.bound());
  ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
  ASSERT_TRUE(Notify("READY=1").has_value());
  EXPECT_EQ(listener.Receive(), "READY=1");
}

TEST_F(NotifyTest, RefusesNamesItCannotUse) {
  // The second name is 201 bytes, more than the 108 of sun_path on Linux.
  const struct {
    const char* label;
    std::string name;
  } cases[] = {
      {"relative path", "run/notify"},
      {"longer than a socket address", "/" + std::string(200, 'x')},
      {"nobody listening", "/nonexistent-kb-notify/socket"},
      {"abstract name nobody listens on", "@kb-notify-nobody-" + std::to_string(::getpid())},
  };
  for (const auto& c : cases) {
    ::setenv("NOTIFY_SOCKET", c.name.c_str(), 1);
    EXPECT_FALSE(Notify("READY=1").has_value()) << c.label;
  }
}

}  // namespace
}  // namespace kb::notify
