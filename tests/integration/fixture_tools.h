#pragma once
// Archives and libraries for the Java analysis' trees, made at test time
// with the machine's own tools.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "package_runner.h"

namespace kavrin::test {

inline void run_ok(const std::vector<std::string>& argv, const std::filesystem::path& cwd = {}) {
  RunResult r = run_command(argv, {.cwd = cwd});
  ASSERT_EQ(r.status, 0) << argv[0] << ": " << r.out << r.err;
}

// Packs everything below staging (relative names) into target.
inline void pack_zip(const std::filesystem::path& staging, const std::filesystem::path& target) {
  std::filesystem::create_directories(target.parent_path());
  run_ok({"/usr/bin/zip", "-q", "-r", "--symlinks", target.string(), "."}, staging);
}

// A shared library exporting the given JNI functions.
// More C text (`extra`) goes into the library as it is.
inline void make_library(const std::filesystem::path& target, const std::vector<std::string>& functions,
                         bool aarch64, const std::string& extra = "") {
  std::string source = extra;
  for (const std::string& f : functions) source += "int " + f + "(void) { return 1; }\n";
  source += "int kavrin_fixture_marker(void) { return 0; }\n";
  const std::filesystem::path c_file = target.string() + ".c";
  write_file(c_file, source);
  run_ok({aarch64 ? "/usr/bin/aarch64-linux-gnu-gcc" : "/usr/bin/gcc", "-shared", "-fPIC", "-o", target.string(),
          c_file.string()});
  std::filesystem::remove(c_file);
}

// A library registering natives at load time (it exports JNI_OnLoad and no
// Java_ name), holding the JNI names of the classes it registers.
inline void make_registering_library(const std::filesystem::path& target, const std::vector<std::string>& classes,
                                     bool aarch64) {
  std::string names;
  for (const std::string& c : classes) names += "\"" + c + "\", ";
  make_library(target, {}, aarch64,
               "const char* const kavrin_registered[] = {" + names +
                   "0};\nint JNI_OnLoad(void* vm, void* reserved) { (void)vm; (void)reserved; "
                   "return kavrin_registered[0] ? 0x10008 : 0; }\n");
}

}  // namespace kavrin::test
