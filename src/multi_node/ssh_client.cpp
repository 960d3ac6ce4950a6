#include "multi_node/ssh_client.h"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/unique_fd.h"

namespace kavrin {

namespace fs = std::filesystem;

namespace {

// Known-hosts files are appended to by several tasks at once.
std::mutex known_hosts_mutex;

struct SessionFree {
  void operator()(ssh_session s) const {
    if (ssh_is_connected(s)) ssh_disconnect(s);
    ssh_free(s);
  }
};
struct SftpFree {
  void operator()(sftp_session s) const { sftp_free(s); }
};
struct ChannelFree {
  void operator()(ssh_channel c) const {
    if (ssh_channel_is_open(c)) ssh_channel_close(c);
    ssh_channel_free(c);
  }
};
struct KeyFree {
  void operator()(ssh_key k) const { ssh_key_free(k); }
};
struct FileClose {
  void operator()(sftp_file f) const { sftp_close(f); }
};
struct DirClose {
  void operator()(sftp_dir d) const { sftp_closedir(d); }
};
struct AttrFree {
  void operator()(sftp_attributes a) const { sftp_attributes_free(a); }
};

using Session = std::unique_ptr<ssh_session_struct, SessionFree>;
using Sftp = std::unique_ptr<sftp_session_struct, SftpFree>;
using Channel = std::unique_ptr<ssh_channel_struct, ChannelFree>;
using Key = std::unique_ptr<ssh_key_struct, KeyFree>;
using RemoteFile = std::unique_ptr<sftp_file_struct, FileClose>;
using RemoteDir = std::unique_ptr<sftp_dir_struct, DirClose>;
using Attributes = std::unique_ptr<sftp_attributes_struct, AttrFree>;

void library_init() {
  static std::once_flag once;
  std::call_once(once, [] { ssh_init(); });
}

}  // namespace

std::string shell_quote(const std::string& word) {
  if (word.empty()) return "''";
  bool plain = true;
  for (unsigned char c : word) {
    if (std::isalnum(c) && c < 0x80) continue;
    if (std::strchr("@%+=:,./-_", c) && c != '\0') continue;
    plain = false;
    break;
  }
  if (plain) return word;
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'')
      quoted += "'\"'\"'";
    else
      quoted += c;
  }
  quoted += "'";
  return quoted;
}

struct SshClient::Impl {
  Session session;
  Sftp sftp;
  std::string host;

  [[noreturn]] void protocol_failure(const std::string& what) {
    std::string detail = session ? ssh_get_error(session.get()) : "";
    throw SshError(SshError::PROTOCOL, detail.empty() ? what : what + ": " + detail);
  }

  // An SFTP failure: a missing or refused path is a file failure, anything
  // else the protocol's.
  [[noreturn]] void sftp_failure(const std::string& what, const std::string& path) {
    int code = sftp ? sftp_get_error(sftp.get()) : -1;
    if (code == SSH_FX_NO_SUCH_FILE || code == SSH_FX_PERMISSION_DENIED || code == SSH_FX_FILE_ALREADY_EXISTS ||
        code == SSH_FX_NO_SUCH_PATH || code == SSH_FX_FAILURE)
      throw RemoteFileError(what + " [" + path + "] (SFTP status " + std::to_string(code) + ")");
    protocol_failure(what + " [" + path + "]");
  }
};

SshClient::SshClient() : impl_(std::make_unique<Impl>()) {}
SshClient::~SshClient() { close(); }

fs::path SshClient::known_hosts_file() {
  const char* home = std::getenv("HOME");
  std::string folder = home && *home ? home : "";
  if (folder.empty()) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(::getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found) folder = found->pw_dir;
  }
  return fs::path(folder) / ".ssh" / "known_hosts";
}

void SshClient::connect(const SshLogin& login) {
  library_init();
  close();
  impl_->host = login.host;
  impl_->session.reset(ssh_new());
  ssh_session s = impl_->session.get();
  if (!s) throw SshError(SshError::PROTOCOL, "cannot create an SSH session");
  // Only what the inventory says: no ~/.ssh/config may redirect the host.
  bool process_config = false;
  long timeout = CONNECT_TIMEOUT.count();
  int port = login.port;
  int nodelay = 1;
  fs::path known = known_hosts_file();
  if (ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &process_config) < 0 ||
      ssh_options_set(s, SSH_OPTIONS_HOST, login.host.c_str()) < 0 ||
      ssh_options_set(s, SSH_OPTIONS_PORT, &port) < 0 || ssh_options_set(s, SSH_OPTIONS_USER, login.user.c_str()) < 0 ||
      ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout) < 0 ||
      // Each SFTP write waits for its answer: Nagle's delay would stall every one.
      ssh_options_set(s, SSH_OPTIONS_NODELAY, &nodelay) < 0 ||
      ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, known.c_str()) < 0)
    impl_->protocol_failure("invalid connection settings");
  if (ssh_connect(s) != SSH_OK)
    throw SshError(SshError::CONNECT, std::string("connection failed: ") + ssh_get_error(s));

  switch (ssh_session_is_known_server(s)) {
    case SSH_KNOWN_HOSTS_OK:
      break;
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER:
      throw SshError(SshError::HOST_KEY, "The host key of the server [" + login.host + "] does not match the key recorded in " +
                                             known.string() +
                                             ". The connection was refused; if the server's key was changed on "
                                             "purpose, remove its old entry from that file.");
    case SSH_KNOWN_HOSTS_NOT_FOUND:
    case SSH_KNOWN_HOSTS_UNKNOWN: {
      std::lock_guard lock(known_hosts_mutex);
      std::error_code ec;
      if (!fs::exists(known.parent_path(), ec)) {
        fs::create_directories(known.parent_path(), ec);
        fs::permissions(known.parent_path(), fs::perms::owner_all, fs::perm_options::replace, ec);
      }
      if (ssh_session_update_known_hosts(s) != SSH_OK) impl_->protocol_failure("cannot record the host key");
      break;
    }
    default:
      impl_->protocol_failure("cannot check the host key");
  }

  int auth = SSH_AUTH_ERROR;
  if (!login.password.empty()) {
    auth = ssh_userauth_password(s, nullptr, login.password.c_str());
  } else if (login.private_key_file) {
    ssh_key raw = nullptr;
    const char* pass = login.private_key_pass.empty() ? nullptr : login.private_key_pass.c_str();
    if (ssh_pki_import_privkey_file(login.private_key_file->c_str(), pass, nullptr, nullptr, &raw) != SSH_OK)
      throw SshError(SshError::AUTHENTICATION,
                     "the private key file [" + *login.private_key_file + "] cannot be read or its passphrase is wrong");
    Key key(raw);
    auth = ssh_userauth_publickey(s, nullptr, key.get());
  } else {
    auth = ssh_userauth_agent(s, nullptr);
  }
  if (auth == SSH_AUTH_DENIED || auth == SSH_AUTH_PARTIAL)
    throw SshError(SshError::AUTHENTICATION, "authentication failed");
  if (auth != SSH_AUTH_SUCCESS) impl_->protocol_failure("authentication failed");

  impl_->sftp.reset(sftp_new(s));
  if (!impl_->sftp || sftp_init(impl_->sftp.get()) != SSH_OK) impl_->protocol_failure("cannot open SFTP");
}

void SshClient::close() {
  impl_->sftp.reset();
  impl_->session.reset();
}

std::string SshClient::exec_command(const std::string& command) {
  ssh_session s = impl_->session.get();
  if (!s) throw SshError(SshError::PROTOCOL, "not connected");
  Channel channel(ssh_channel_new(s));
  if (!channel) impl_->protocol_failure("cannot open a channel");
  if (ssh_channel_open_session(channel.get()) != SSH_OK) impl_->protocol_failure("cannot open a channel");
  if (ssh_channel_request_exec(channel.get(), command.c_str()) != SSH_OK)
    impl_->protocol_failure("cannot run the command");
  std::string out;
  char buffer[16384];
  const int timeout_ms = static_cast<int>(std::chrono::milliseconds(CHANNEL_TIMEOUT).count());
  for (;;) {
    int n = ssh_channel_read_timeout(channel.get(), buffer, sizeof buffer, 0, timeout_ms);
    if (n == SSH_ERROR) impl_->protocol_failure("reading the command's output failed");
    if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
    // Standard error is read and dropped, so that it cannot fill the window.
    while (ssh_channel_poll(channel.get(), 1) > 0)
      if (ssh_channel_read_nonblocking(channel.get(), buffer, sizeof buffer, 1) <= 0) break;
    if (n > 0) continue;
    if (ssh_channel_is_eof(channel.get())) break;
    throw SshError(SshError::PROTOCOL, "the remote command did not answer within " +
                                           std::to_string(CHANNEL_TIMEOUT.count()) + " seconds");
  }
  ssh_channel_send_eof(channel.get());
  return out;
}

bool SshClient::exists(const std::string& path) {
  if (!impl_->sftp) throw SshError(SshError::PROTOCOL, "not connected");
  Attributes attrs(sftp_stat(impl_->sftp.get(), path.c_str()));
  if (attrs) return true;
  int code = sftp_get_error(impl_->sftp.get());
  if (code == SSH_FX_NO_SUCH_FILE || code == SSH_FX_NO_SUCH_PATH) return false;
  impl_->sftp_failure("cannot inspect", path);
}

void SshClient::mkdir(const std::string& path, mode_t mode) {
  if (!impl_->sftp) throw SshError(SshError::PROTOCOL, "not connected");
  if (sftp_mkdir(impl_->sftp.get(), path.c_str(), mode) != 0) impl_->sftp_failure("cannot create the folder", path);
}

void SshClient::put(const fs::path& local, const std::string& remote, mode_t mode) {
  if (!impl_->sftp) throw SshError(SshError::PROTOCOL, "not connected");
  UniqueFd in(::open(local.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.open()) throw RemoteFileError("cannot read [" + local.string() + "]: " + std::strerror(errno));
  RemoteFile file(sftp_open(impl_->sftp.get(), remote.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode));
  if (!file) impl_->sftp_failure("cannot create the file", remote);
  // Large writes, each still well below the 256 KiB an SFTP server accepts.
  std::vector<char> buffer(128 * 1024);
  for (;;) {
    ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw RemoteFileError("cannot read [" + local.string() + "]: " + std::strerror(errno));
    if (n == 0) break;
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(n)) {
      ssize_t w = sftp_write(file.get(), buffer.data() + done, static_cast<std::size_t>(n) - done);
      if (w <= 0) impl_->sftp_failure("cannot write the file", remote);
      done += static_cast<std::size_t>(w);
    }
  }
}

void SshClient::get(const std::string& remote, int local_fd, std::uint64_t limit) {
  if (!impl_->sftp) throw SshError(SshError::PROTOCOL, "not connected");
  RemoteFile file(sftp_open(impl_->sftp.get(), remote.c_str(), O_RDONLY, 0));
  if (!file) impl_->sftp_failure("cannot open the file", remote);
  std::vector<char> buffer(32768);
  std::uint64_t total = 0;
  for (;;) {
    ssize_t n = sftp_read(file.get(), buffer.data(), buffer.size());
    if (n < 0) impl_->sftp_failure("cannot read the file", remote);
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    if (total > limit) throw RemoteTooLargeError("the file [" + remote + "] is larger than " + std::to_string(limit) + " bytes");
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(n)) {
      ssize_t w = ::write(local_fd, buffer.data() + done, static_cast<std::size_t>(n) - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) throw RemoteFileError(std::string("cannot write the downloaded file: ") + std::strerror(errno));
      done += static_cast<std::size_t>(w);
    }
  }
}

RemoteStat SshClient::stat(const std::string& path) {
  if (!impl_->sftp) throw SshError(SshError::PROTOCOL, "not connected");
  Attributes attrs(sftp_stat(impl_->sftp.get(), path.c_str()));
  if (!attrs) impl_->sftp_failure("cannot inspect", path);
  RemoteStat result;
  result.is_regular = attrs->type == SSH_FILEXFER_TYPE_REGULAR;
  result.size = attrs->size;
  return result;
}

std::vector<RemoteEntry> SshClient::listdir(const std::string& path) {
  if (!impl_->sftp) throw SshError(SshError::PROTOCOL, "not connected");
  RemoteDir dir(sftp_opendir(impl_->sftp.get(), path.c_str()));
  if (!dir) impl_->sftp_failure("cannot list the folder", path);
  std::vector<RemoteEntry> entries;
  while (Attributes attrs{sftp_readdir(impl_->sftp.get(), dir.get())}) {
    std::string name = attrs->name ? attrs->name : "";
    if (name.empty() || name == "." || name == "..") continue;
    entries.push_back({name, attrs->type == SSH_FILEXFER_TYPE_DIRECTORY});
  }
  if (!sftp_dir_eof(dir.get())) impl_->sftp_failure("cannot list the folder", path);
  return entries;
}

std::string SshClient::read_file(const std::string& path, std::size_t limit) {
  if (!impl_->sftp) throw SshError(SshError::PROTOCOL, "not connected");
  RemoteFile file(sftp_open(impl_->sftp.get(), path.c_str(), O_RDONLY, 0));
  if (!file) impl_->sftp_failure("cannot open the file", path);
  std::string text;
  char buffer[16384];
  for (;;) {
    ssize_t n = sftp_read(file.get(), buffer, sizeof buffer);
    if (n < 0) impl_->sftp_failure("cannot read the file", path);
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > limit) throw RemoteFileError("the file [" + path + "] is too large");
  }
  return text;
}

std::string SshClient::canonical_path(const std::string& path) {
  if (!impl_->sftp) throw SshError(SshError::PROTOCOL, "not connected");
  char* resolved = sftp_canonicalize_path(impl_->sftp.get(), path.c_str());
  if (!resolved) impl_->sftp_failure("cannot resolve", path);
  std::string result = resolved;
  ssh_string_free_char(resolved);
  return result;
}

}  // namespace kavrin
