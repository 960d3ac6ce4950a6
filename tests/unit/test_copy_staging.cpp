// Masked copies made on worker threads: staged first, named later in the
// order a run on one thread would have named them.
#include "collector/profile/copy_staging.h"

#include <gtest/gtest.h>

#include <thread>

#include "collector/profile/anonymization.h"
#include "collector/profile/profile_files.h"
#include "test_support.h"

namespace kavrin {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;

TEST(CopyStaging, CopiesAreNamedInCommitOrderAfterTheCopiesAlreadyThere) {
  ScratchDir report;
  const fs::path relative = "source/profiles/app_java/spring_boot";
  const fs::path folder = report.path() / relative;
  fs::create_directories(folder);
  test::write_file(folder / "application.yml", "made before\n");

  CopyStaging first(report.path() / ".staging" / "0");
  CopyStaging second(report.path() / ".staging" / "1");
  fs::create_directories(report.path() / ".staging");
  fs::path unused;
  // The later task runs first; neither touches the copy folder.
  const CopyStaging* after_scope = &second;
  std::thread([&] {
    {
      const CopyStaging::Scope scope(second);
      save_file("second\n", next_copy_path(folder, "application.yml"), report.path(), relative);
    }
    after_scope = CopyStaging::active();  // a scope ends with its block
  }).join();
  EXPECT_EQ(after_scope, nullptr);
  std::thread([&] {
    const CopyStaging::Scope scope(first);
    unused = next_copy_path(folder, "application.yml");  // looked at, never written
    save_file("first\n", next_copy_path(folder, "application.yml"), report.path(), relative);
    save_file("other\n", next_copy_path(report.path() / "source/profiles/app_java/my_batis", "db.properties"),
              report.path(), "source/profiles/app_java/my_batis");
  }).join();
  EXPECT_FALSE(fs::exists(folder / "application_1.yml"));

  const auto moved_first = first.commit();
  const auto moved_second = second.commit();
  EXPECT_EQ(test::read_file(folder / "application.yml"), "made before\n");
  EXPECT_EQ(test::read_file(folder / "application_1.yml"), "first\n");
  EXPECT_EQ(test::read_file(folder / "application_2.yml"), "second\n");
  EXPECT_FALSE(fs::exists(folder / "application_3.yml"));
  const fs::path mybatis = report.path() / "source/profiles/app_java/my_batis";
  EXPECT_EQ(test::read_file(mybatis / "db.properties"), "other\n");
  EXPECT_EQ(test::mode_of(mybatis), 0700u);  // made on commit like the scanners make it
  EXPECT_EQ(test::mode_of(folder / "application_1.yml"), 0400u);
  ASSERT_EQ(moved_first.size(), 2u);  // the place never written is not in the map
  EXPECT_EQ(moved_first.count(unused.string()), 0u);
  for (const auto& [staged, final_path] : moved_first) EXPECT_FALSE(fs::exists(staged)) << staged;
  ASSERT_EQ(moved_second.size(), 1u);
  EXPECT_EQ(moved_second.begin()->second, (folder / "application_2.yml").string());
}

TEST(CopyStaging, WithoutAScopeNamesAreTakenAtOnceAndTheStagingFolderGoes) {
  ScratchDir report;
  const fs::path folder = report.path() / "copies";
  fs::create_directories(folder);
  test::write_file(folder / "server.xml", "x");
  EXPECT_EQ(next_copy_path(folder, "server.xml", CopyNaming::PLAIN), folder / "server1.xml");
  const fs::path staging_folder = report.path() / "staging";
  {
    CopyStaging staging(staging_folder);
    const CopyStaging::Scope scope(staging);
    const fs::path place = next_copy_path(folder, "server.xml", CopyNaming::PLAIN);
    EXPECT_EQ(place.filename(), "server.xml");
    EXPECT_EQ(place.parent_path().parent_path(), staging_folder);
    test::write_file(place, "staged");
  }
  EXPECT_FALSE(fs::exists(staging_folder));  // never committed: nothing reaches the copies
  EXPECT_FALSE(fs::exists(folder / "server1.xml"));
}

}  // namespace
}  // namespace kavrin
