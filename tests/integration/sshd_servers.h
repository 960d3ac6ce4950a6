#pragma once
// Private OpenSSH servers on loopback addresses, one dedicated user each
// (scripts/sshd_test_server.sh), for the tests that scan remote hosts.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "package_runner.h"

namespace kavrin::test {

inline std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Waits (bounded) until the check holds.
inline bool eventually(const std::function<bool()>& check, std::chrono::seconds limit = std::chrono::seconds(90)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return check();
}

inline std::vector<std::string> zip_entries(const std::filesystem::path& zip) {
  RunResult listed = run_command({"/usr/bin/unzip", "-Z1", zip.string()});
  return split_lines(listed.out);
}

inline const std::filesystem::path& sshd_server_script() {
  static const std::filesystem::path script =
      std::filesystem::path(KAVRIN_SOURCE_DIR) / "scripts" / "sshd_test_server.sh";
  return script;
}

struct TestSshd {
  std::filesystem::path folder;
  std::string address;
  std::string port;
  std::string user;
  std::string password;
  std::filesystem::path home() const { return std::filesystem::path("/home") / user; }
};

// Starts a server in folder (which must not exist yet) on address; the
// test's ASSERTs fail when it does not start.
inline void start_test_sshd(TestSshd& server, const std::filesystem::path& folder, const std::string& address) {
  server.folder = folder;
  server.address = address;
  RunResult started = run_command({"/bin/bash", sshd_server_script().string(), "start", folder.string(), address},
                                  {.timeout = std::chrono::seconds(120)});
  ASSERT_EQ(started.status, 0) << started.err;
  server.port = trimmed(read_file(folder / "port"));
  server.user = trimmed(read_file(folder / "user"));
  server.password = read_file(folder / "password");
}

inline void stop_test_sshd(const TestSshd& server) {
  run_command({"/bin/bash", sshd_server_script().string(), "stop", server.folder.string()});
}

// Lets the public key log in as the server's user.
inline void authorize_key(const TestSshd& server, const std::filesystem::path& public_key) {
  namespace fs = std::filesystem;
  const fs::path dir = server.home() / ".ssh";
  fs::create_directories(dir);
  fs::copy_file(public_key, dir / "authorized_keys", fs::copy_options::overwrite_existing);
  ASSERT_EQ(run_command({"/bin/chown", "-R", server.user + ":" + server.user, dir.string()}).status, 0);
  fs::permissions(dir, fs::perms(0700));
  fs::permissions(dir / "authorized_keys", fs::perms(0600));
}

}  // namespace kavrin::test
