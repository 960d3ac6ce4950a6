// The failure list and the captures that keep a worker's failures apart.
#include "format/kavrin_json/exception_infos.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "error/os_error.h"

namespace kavrin {
namespace {

std::vector<std::string> names(const std::vector<ExceptionInfo>& infos) {
  std::vector<std::string> result;
  for (const ExceptionInfo& info : infos) result.push_back(info.name);
  return result;
}

TEST(ExceptionInfos, CapturedFailuresJoinTheListOnlyWhenAddedInTheCallersOrder) {
  ExceptionInfos::reset();
  ExceptionInfos::set_exception_infos("before", "x");
  std::vector<ExceptionInfo> first;
  std::vector<ExceptionInfo> second;
  // Two workers, the later task finishing first.
  std::thread late([&] {
    ExceptionCapture capture;
    ExceptionInfos::set_exception_infos("task2/a", "x");
    second = capture.take();
  });
  late.join();
  std::thread early([&] {
    ExceptionCapture capture;
    ExceptionInfos::set_exception_infos("task1/a", "x");
    std::vector<ExceptionInfo> nested;
    {
      ExceptionCapture inner;
      ExceptionInfos::set_exception_infos("task1/inner", "x");
      nested = inner.take();
    }
    ExceptionInfos::add_exception_infos(std::move(nested));  // into the outer capture
    ExceptionInfos::set_exception_infos("task1/b", "y");
    first = capture.take();
  });
  early.join();
  EXPECT_EQ(names(ExceptionInfos::get_exception_infos()), std::vector<std::string>{"before"});
  ExceptionInfos::add_exception_infos(std::move(first));
  ExceptionInfos::add_exception_infos(std::move(second));
  const auto all = ExceptionInfos::get_exception_infos();
  EXPECT_EQ(names(all), (std::vector<std::string>{"before", "task1/a", "task1/inner", "task1/b", "task2/a"}));
  EXPECT_EQ(all[3].description, "y");
  // With no capture left, records go straight to the list again.
  ExceptionInfos::set_exception_infos("after", "z");
  EXPECT_EQ(ExceptionInfos::get_exception_infos().back().name, "after");
  ExceptionInfos::reset();
}

// A failed read is one entry with the system's reason, however often it is
// met; a full, over-quota or read-only output folder is no entry but goes on
// ending the run, inside a handler or not.
TEST(ExceptionInfos, FailedReadsAreOneEntryEachAndOutputFailuresPassThrough) {
  ExceptionInfos::reset();
  ExceptionInfos::record_failed_path("/srv/a.jar", OsError(EACCES, "/srv/a.jar"));
  ExceptionInfos::note_failed_path("/srv/a.jar", OsError(EACCES, "/srv/a.jar"));  // the same folder met twice
  ExceptionInfos::record_failed_path("/srv/gone.so", std::filesystem::filesystem_error(
                                                         "stat", "/srv/gone.so", std::error_code(ENOENT, std::generic_category())));
  const auto recorded = ExceptionInfos::get_exception_infos();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].name, "/srv/a.jar");
  EXPECT_EQ(recorded[0].description, "[Errno 13] Permission denied: '/srv/a.jar'");
  EXPECT_EQ(recorded[1].description, "[Errno 2] No such file or directory: '/srv/gone.so'");
  for (const int err : {ENOSPC, EDQUOT, EROFS}) {
    SCOPED_TRACE(err);
    try {
      throw OsError(err, "/report/sbom.json");
    } catch (const std::system_error& e) {
      EXPECT_THROW(ExceptionInfos::record_failed_path("/srv/x.jar", e), OsError);  // the very error, rethrown
    }
    EXPECT_THROW(ExceptionInfos::note_failed_path("/srv/x.jar", OsError(err, "/tmp/x")), std::system_error);
  }
  EXPECT_EQ(ExceptionInfos::get_exception_infos().size(), 2u);
  // reset forgets what was recorded: the same failure counts again.
  ExceptionInfos::reset();
  ExceptionInfos::record_failed_path("/srv/a.jar", OsError(EACCES, "/srv/a.jar"));
  EXPECT_EQ(ExceptionInfos::get_exception_infos().size(), 1u);
  ExceptionInfos::reset();
}

}  // namespace
}  // namespace kavrin
