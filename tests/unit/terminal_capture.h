#pragma once
// What a piece of code prints on the terminal, for tests of the report
// writers; the capture is released even when the code throws, so the next
// test can capture again.
#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace kavrin::test {

template <class Run>
std::string terminal_output_of(Run&& run) {
  testing::internal::CaptureStdout();
  try {
    std::forward<Run>(run)();
  } catch (...) {
    testing::internal::GetCapturedStdout();
    throw;
  }
  return testing::internal::GetCapturedStdout();
}

}  // namespace kavrin::test
