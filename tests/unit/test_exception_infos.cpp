// The failure list and the captures that keep a worker's failures apart.
#include "format/kavrin_json/exception_infos.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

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

}  // namespace
}  // namespace kavrin
