#pragma once
// Validation of a written sbom.cdx.json with the CycloneDX reference schema
// (tests/cyclonedx/validate.mjs on node; tests/cyclonedx/setup.sh installs
// the validator). Targets that use it are set up by
// kavrin_cyclonedx_validation() in tests/CMakeLists.txt. Self-contained, so
// that the unsanitised integration tests can use it as well as unit tests.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace kavrin::test {

// "" when the file is a valid CycloneDX 1.6 document whose references hold;
// otherwise why not. A validator that cannot run is a failure too, never a pass.
inline std::string cyclonedx_problems(const std::filesystem::path& bom) {
  std::vector<std::string> argv = {
      "/usr/bin/env", "KAVRIN_CYCLONEDX_DEPS=" KAVRIN_CYCLONEDX_DEPS,    "/usr/bin/timeout", "300",
      KAVRIN_NODE,    KAVRIN_SOURCE_DIR "/tests/cyclonedx/validate.mjs", bom.string()};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (spawned != 0) return "the validator could not be started";
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && out.find(": valid\n") != std::string::npos) return "";
  return "validator status " + std::to_string(status) + ": " + out;
}

}  // namespace kavrin::test
