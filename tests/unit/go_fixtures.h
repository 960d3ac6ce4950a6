#pragma once
// Go executables built at test time by Debian's Go toolchain, offline.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "base/process_runner.h"
#include "test_support.h"

namespace kavrin::testing_go {

namespace fs = std::filesystem;

// A small program of the module example.com/hello built for GOARCH into
// folder/hello-<goarch>; empty, with a test failure, when go is missing or
// the build fails.
inline fs::path build_go(const fs::path& folder, const std::string& goarch) {
  if (!find_program("go")) {
    ADD_FAILURE() << "go is not installed: scripts/deps.sh installs golang-go";
    return {};
  }
  const fs::path source = folder / "src";
  test::write_file(source / "go.mod", "module example.com/hello\n\ngo 1.19\n");
  test::write_file(source / "main.go", "package main\n\nimport \"fmt\"\n\nfunc main() { fmt.Println(\"hi\") }\n");
  const fs::path out = folder / ("hello-" + goarch);
  const ProcessResult go = run_process(
      {"env", "-C", source.string(), "GOOS=linux", "GOARCH=" + goarch, "CGO_ENABLED=0",
       "GOCACHE=" + (folder / "cache").string(), "GOPATH=" + (folder / "gopath").string(), "GOPROXY=off",
       "GOFLAGS=-buildvcs=false", "HOME=" + folder.string(), "go", "build", "-o", out.string(), "."},
      {std::chrono::minutes(5), std::nullopt});
  EXPECT_TRUE(go.ok()) << go.err;
  return go.ok() ? out : fs::path();
}

// "go1.19.8": the toolchain's own version.
inline std::string go_version() {
  const ProcessResult version = run_process({"go", "env", "GOVERSION"}, {std::chrono::minutes(1), std::nullopt});
  std::string text = version.out;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace kavrin::testing_go
