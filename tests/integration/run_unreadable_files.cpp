// A user who may not read everything still gets a whole report: each file,
// library, archive or folder it cannot read, and each file deleted while the
// scan runs, is one entry of the failure list, and the scan ends with 0.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fixture_tools.h"
#include "package_runner.h"

namespace kavrin::test {
namespace {

namespace fs = std::filesystem;

// A jar holding only a manifest that names it.
void make_named_jar(const TempDir& work, const fs::path& target, const std::string& title) {
  const fs::path staging = work.path() / ("staging_" + title);
  write_file(staging / "META-INF/MANIFEST.MF",
             "Manifest-Version: 1.0\nImplementation-Title: " + title + "\nImplementation-Version: 1.0\n");
  pack_zip(staging, target);
  fs::remove_all(staging);
}

class UnreadableFiles : public PackageTest {};

TEST_F(UnreadableFiles, EachUnreadableItemIsOneFailureAndTheReportIsWhole) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  // The user's own copy of the package: its logs and scratch folders are its own.
  PackageCopy copy;
  TestUser user;
  const fs::path logs = copy.scanner_dir() / "logs";
  fs::create_directories(logs);
  user.own(logs);
  user.own(copy.scanner_dir());
  TempDir work;
  const fs::path out = work.mkdir("out", 0700);
  user.own(out);

  // Everything belongs to root; mode 000 shuts the user out of a file.
  const fs::path tree = work.mkdir("tree");
  const fs::path app = work.mkdir("tree/app");
  user.own(app);  // the launcher below deletes a jar of it
  make_named_jar(work, app / "readable.jar", "readable");
  const fs::path secret_jar = app / "secret.jar";
  make_named_jar(work, secret_jar, "secret");
  const fs::path doomed_jar = app / "doomed.jar";
  make_named_jar(work, doomed_jar, "doomed");
  work.mkdir("tree/lib");
  make_library(tree / "lib/libreadable.so", {"Java_demo_Readable_run"}, false);
  const fs::path secret_so = tree / "lib/libsecret.so";
  make_library(secret_so, {"Java_demo_Secret_run"}, false);
  work.mkdir("tree/classes");
  const fs::path secret_class = work.write("tree/classes/Secret.class", std::string("\xca\xfe\xba\xbe", 4));
  work.mkdir("tree/mysql");
  work.mkdir("tree/mysql/bin");
  const fs::path secret_binary = tree / "mysql/bin/mysql";
  compile_marker_binary(secret_binary, std::string("\0shutdown\0\0\0", 12) + "8.0.36");
  // The binary pass runs every launcher it finds before the Java analysis:
  // this one deletes a jar that the index already holds.
  work.mkdir("tree/jdk");
  work.mkdir("tree/jdk/bin");
  work.write("tree/jdk/bin/java", "#!/bin/sh\nrm -f '" + doomed_jar.string() + "'\nexit 1\n", 0755);
  // Listed but not entered (no execute bit for others), and not even listed.
  const fs::path no_entry = work.mkdir("tree/no_entry");
  make_named_jar(work, no_entry / "inside.jar", "inside");
  fs::permissions(no_entry, fs::perms(0744));
  const fs::path sealed = work.mkdir("tree/sealed");
  make_named_jar(work, sealed / "inside.jar", "sealed");
  fs::permissions(sealed, fs::perms(0700));
  for (const fs::path& shut : {secret_jar, secret_so, secret_class, secret_binary}) fs::permissions(shut, fs::perms::none);

  const RunResult r =
      copy.kavrin({"-c", "sbom", "-d", tree.string(), "-o", out.string()}, {.as_user = user.uid()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(fs::exists(doomed_jar)) << "the launcher did not run";

  // A complete report: both files, the zip, and what could be read.
  const fs::path folder = report_folder_in(out);
  ASSERT_FALSE(folder.empty()) << r.out;
  EXPECT_TRUE(fs::exists(folder / "sbom.html"));
  EXPECT_TRUE(fs::exists(folder.string() + ".zip"));
  const std::string sbom = report_text(out, "sbom.json");
  ASSERT_FALSE(sbom.empty());
  const nlohmann::json document = nlohmann::json::parse(sbom);
  std::vector<std::string> names;
  for (const nlohmann::json& artifact : document["artifacts"])
    names.push_back(artifact.value("name", ""));
  for (const std::string readable : {"readable", "libreadable.so"})
    EXPECT_NE(std::find(names.begin(), names.end(), readable), names.end()) << readable << " missing: " << sbom;
  for (const std::string unreadable : {"secret", "doomed", "libsecret.so", "mysql"})
    EXPECT_EQ(std::find(names.begin(), names.end(), unreadable), names.end()) << unreadable << ": " << sbom;

  const std::string failures_text = report_text(out, "exception_info.json");
  ASSERT_FALSE(failures_text.empty()) << r.out;
  const nlohmann::json failures = nlohmann::json::parse(failures_text)["exception_infos"];
  // The entries at or below a path.
  const auto entries_of = [&](const fs::path& path) {
    std::vector<nlohmann::json> found;
    for (const nlohmann::json& entry : failures) {
      const std::string name = entry.value("name", "");
      if (name == path.string() || name.starts_with(path.string() + "/")) found.push_back(entry);
    }
    return found;
  };
  struct Case {
    fs::path path;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {secret_jar, "[Errno 13] Permission denied: '" + secret_jar.string() + "'"},
      {secret_so, "[Errno 13] Permission denied: '" + secret_so.string() + "'"},
      {secret_binary, "[Errno 13] Permission denied: '" + secret_binary.string() + "'"},
      {doomed_jar, "[Errno 2] No such file or directory: '" + doomed_jar.string() + "'"},
      // A folder it cannot enter is one entry naming the folder, not its jar.
      {no_entry, "[Errno 13] Permission denied: '" + no_entry.string() + "'"},
      {sealed, "[Errno 13] Permission denied: '" + sealed.string() + "'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    const std::vector<nlohmann::json> entries = entries_of(c.path);
    ASSERT_EQ(entries.size(), 1u) << failures.dump(1);
    EXPECT_EQ(entries[0].value("name", ""), c.path.string());
    EXPECT_NE(entries[0].value("description", "").find(c.reason), std::string::npos) << entries[0].dump();
    EXPECT_NE(read_file(folder / "sbom.html").find(entries[0].value("name", "")), std::string::npos);
  }
  // A class file outside any archive is never read, so it costs nothing.
  EXPECT_TRUE(entries_of(secret_class).empty()) << failures.dump(1);
  EXPECT_EQ(failures.size(), cases.size()) << failures.dump(1);
}

}  // namespace
}  // namespace kavrin::test
