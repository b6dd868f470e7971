// Readiness datagrams, received by a socket of the test's own in a temporary directory
// or in the abstract namespace.

#include "service/http/systemd_notify.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/unique_fd.h"
#include "support/stdout_capture.h"

namespace yuntai::service {
namespace {

using yuntai::testing::StdoutCapture;

// A datagram socket bound to `name` as NOTIFY_SOCKET names it ("@" for abstract).
class Receiver {
 public:
  // The name is copied without a length check, so a caller must keep it within sun_path: at most
  // its full size for an abstract name, one byte less for a path.
  explicit Receiver(const std::string& name)
      : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    const bool abstract = name[0] == '@';
    if (abstract) address.sun_path[0] = '\0';
    // The length decides what the kernel takes as the name. A path counts the NUL left by the
    // zeroed address, so "/ab" adds 4 to the offset; in an abstract name every counted byte
    // belongs to the name, so "@ab" adds 3, and a trailing NUL would make it a different name.
    const auto length = offsetof(sockaddr_un, sun_path) + name.size() + (abstract ? 0 : 1);
    bound_ = ::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address),
                    static_cast<socklen_t>(length)) == 0;
  }
  bool bound() const { return bound_; }

  // The next datagram whole (MSG_TRUNC gives its real length), or "" when none waits.
  std::string next() {
    char buffer[256];
    // MSG_DONTWAIT makes a missing datagram a failed comparison at once instead of a test that
    // hangs.
    const ssize_t got = ::recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC);
    if (got < 0) return "";
    return std::string(buffer, static_cast<std::size_t>(got));
  }

 private:
  UniqueFd fd_;
  bool bound_ = false;
};

class SystemdNotify : public ::testing::Test {
 protected:
  // mkdtemp replaces the X's inside the pattern itself, so directory_ can be taken from it only
  // after the call. Abstract names have no directory to keep them apart; the process id does that
  // for test programs running at the same time.
  void SetUp() override {
    std::string pattern = std::filesystem::temp_directory_path() / "yuntai-notify-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    abstract_name_ = "@yuntai-notify-test-" + std::to_string(::getpid());
  }
  // The environment belongs to the whole process, so a value left here would reach later tests.
  // Closing a socket does not unlink its path, which is why the directory is removed with its
  // contents.
  void TearDown() override {
    ::unsetenv("NOTIFY_SOCKET");
    std::filesystem::remove_all(directory_);
  }

  std::string directory_;
  std::string abstract_name_;
};

TEST_F(SystemdNotify, ReadyIsOneDatagramToAPathOrAnAbstractName) {
  for (const std::string& name : {directory_ + "/notify", abstract_name_}) {
    SCOPED_TRACE(name);
    // Must be bound before notify_ready runs, since a datagram sent to a name nobody holds is
    // refused rather than kept.
    Receiver receiver(name);
    ASSERT_TRUE(receiver.bound());
    ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
    StdoutCapture capture;
    notify_ready();
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(receiver.next(), "READY=1");
    // The second read finds nothing, which proves that a single datagram was sent.
    EXPECT_EQ(receiver.next(), "");
  }
}

TEST_F(SystemdNotify, NothingHappensWhenTheManagerAsksForNothing) {
  // The cast gives both elements one type; a braced list of a bare nullptr and a literal would not
  // deduce.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(value == nullptr ? "unset" : "empty");
    if (value == nullptr)
      ::unsetenv("NOTIFY_SOCKET");
    else
      ::setenv("NOTIFY_SOCKET", value, 1);
    StdoutCapture capture;
    notify_ready();
    EXPECT_EQ(capture.text(), "");
  }
}

// The causes in order: a path with no socket behind it, an abstract name nobody is bound to, a
// name starting with neither "/" nor "@", and a path one byte longer than sun_path even before its
// NUL. The first two come back from sendto, while the last two messages name the variable instead
// of a system call.
TEST_F(SystemdNotify, AFailureIsOneConsoleLineWithItsCause) {
  const std::string missing = directory_ + "/missing";
  const struct {
    std::string name;
    std::string line;
  } cases[] = {
      {missing, "readiness notification: sendto " + missing + ": no such file or directory\n"},
      {abstract_name_ + "-nobody",
       "readiness notification: sendto " + abstract_name_ + "-nobody: connection refused\n"},
      {"run/notify",
       "readiness notification: NOTIFY_SOCKET is neither an absolute path nor an abstract "
       "name\n"},
      {"/" + std::string(sizeof(sockaddr_un{}.sun_path), 'x'),
       "readiness notification: NOTIFY_SOCKET is too long for a socket address\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::setenv("NOTIFY_SOCKET", c.name.c_str(), 1);
    StdoutCapture capture;
    notify_ready();
    EXPECT_EQ(capture.text(), c.line);
  }
}

TEST_F(SystemdNotify, TheLongestNamesThatFitAreUsed) {
  // A path needs room for its NUL; an abstract name does not.
  const std::size_t room = sizeof(sockaddr_un{}.sun_path);
  // Keeps the unsigned subtraction below from wrapping round when the temporary directory has a
  // long name, and leaves at least one 'p' for the file name.
  ASSERT_LT(directory_.size() + 2, room);
  // Directory, slash and filler come to room - 1 bytes, and the NUL fills the last one. With the
  // 108 bytes of Linux that is a path of 107 characters, against 108 for the abstract name
  // including its "@".
  const std::string path = directory_ + "/" + std::string(room - 2 - directory_.size(), 'p');
  const std::string abstract = "@" + std::string(room - 1, 'a');
  for (const std::string& name : {path, abstract}) {
    SCOPED_TRACE(name.size());
    Receiver receiver(name);
    ASSERT_TRUE(receiver.bound());
    // Called directly rather than through notify_ready, so a failure comes back as a Result whose
    // text can be shown.
    const Result<void> sent = send_notification(name, "READY=1");
    EXPECT_TRUE(sent.ok()) << sent.error().text;
    EXPECT_EQ(receiver.next(), "READY=1");
  }
}

}  // namespace
}  // namespace yuntai::service
