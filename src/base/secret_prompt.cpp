#include "base/secret_prompt.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace kavrin {

namespace {
// The terminal state saved while a prompt hides the echo, so that an
// interrupt can give the user their echo back.
struct SavedTerminal {
  std::atomic<int> fd{-1};
  termios state{};
} saved_terminal;
}  // namespace

void restore_terminal() {
  int fd = saved_terminal.fd.exchange(-1);
  if (fd >= 0) tcsetattr(fd, TCSAFLUSH, &saved_terminal.state);
}

std::string read_secret(const std::string& prompt) {
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  bool own_fd = fd >= 0;
  if (!own_fd) fd = STDIN_FILENO;
  int out = own_fd ? fd : STDERR_FILENO;
  // Echo goes off before the prompt shows, so nothing typed early is echoed.
  termios old{};
  bool echo_off = tcgetattr(fd, &old) == 0;
  if (echo_off) {
    saved_terminal.state = old;
    saved_terminal.fd = fd;
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    tcsetattr(fd, TCSANOW, &quiet);
  }
  (void)!::write(out, prompt.data(), prompt.size());
  // Room for any sane answer up front: a growing string would leave copies
  // of the secret in freed memory.
  std::string answer;
  answer.reserve(1024);
  char c = 0;
  while (true) {
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    if (answer.size() + 1 < answer.capacity()) answer += c;
  }
  c = 0;
  if (echo_off) restore_terminal();
  else (void)!::write(out, "\n", 1);
  if (own_fd) ::close(fd);
  if (!answer.empty() && answer.back() == '\r') answer.pop_back();
  return answer;
}

}  // namespace kavrin
