#pragma once
// One SSH connection with its SFTP channel, over libssh. Used by one thread.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kavrin {

// A failure of the SSH protocol or of the server's answer.
class SshError : public std::runtime_error {
 public:
  // CONNECT: the server could not be reached at all.
  enum Kind { PROTOCOL, CONNECT, AUTHENTICATION, HOST_KEY };
  SshError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// A remote file or folder that is missing or cannot be used, or a local file
// that cannot be read or written.
class RemoteFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A download that went past the bound it was given.
class RemoteTooLargeError : public RemoteFileError {
 public:
  using RemoteFileError::RemoteFileError;
};

struct SshLogin {
  std::string host;
  int port = 22;
  std::string user;
  std::string password;                        // empty: none
  std::optional<std::string> private_key_file;  // used when there is no password
  std::string private_key_pass;                // passphrase of the key file, if any
  // Without a password or key file the SSH agent (SSH_AUTH_SOCK) is asked.
};

struct RemoteEntry {
  std::string name;
  bool is_directory = false;
};

// What SFTP stat tells of a remote path (links followed).
struct RemoteStat {
  bool is_regular = false;
  std::uint64_t size = 0;
};

class SshClient {
 public:
  // Connecting and each later blocking exchange give up after this long.
  static constexpr std::chrono::seconds CONNECT_TIMEOUT{15};
  // A remote command whose channel stays silent this long fails.
  static constexpr std::chrono::seconds CHANNEL_TIMEOUT{5};

  SshClient();
  ~SshClient();
  SshClient(const SshClient&) = delete;
  SshClient& operator=(const SshClient&) = delete;

  // Connects, checks the server's host key against the known hosts of the
  // user running us (recording an unknown one, refusing a changed one),
  // logs in and opens SFTP. Raises SshError.
  void connect(const SshLogin& login);
  void close();

  // Runs a command through the remote user's shell and returns its standard
  // output; the exit status is not judged. Raises SshError.
  std::string exec_command(const std::string& command);

  // SFTP. Missing paths give nothing / false; other failures raise
  // SshError (protocol) or RemoteFileError.
  bool exists(const std::string& path);
  void mkdir(const std::string& path, mode_t mode);
  void put(const std::filesystem::path& local, const std::string& remote, mode_t mode);
  // Writes the remote file into an open local descriptor; past limit bytes
  // it stops with RemoteTooLargeError (the file may grow while it is read).
  void get(const std::string& remote, int local_fd, std::uint64_t limit);
  RemoteStat stat(const std::string& path);
  std::vector<RemoteEntry> listdir(const std::string& path);
  // A small file read whole (at most limit bytes, else RemoteFileError).
  std::string read_file(const std::string& path, std::size_t limit = 16 * 1024 * 1024);
  // The server's absolute form of a path ("." is the login folder).
  std::string canonical_path(const std::string& path);

  // Where host keys are kept: ~/.ssh/known_hosts of the user running us.
  static std::filesystem::path known_hosts_file();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A word as the remote POSIX shell must see it: unchanged when made only of
// letters, digits and @%+=:,./-_, else in single quotes.
std::string shell_quote(const std::string& word);

}  // namespace kavrin
