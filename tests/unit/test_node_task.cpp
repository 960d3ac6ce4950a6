// What a node task accepts from the remote side: result file names and the
// bound on their size.
#include "multi_node/node_task.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "test_support.h"

namespace kavrin {
namespace {

// result_name_fault gives the reason as text, empty for an accepted name. A case matches one word
// of that reason, so the rest of the wording may change, but "control" and "separator" must stay
// in it.
TEST(RemoteResultName, ControlCharactersAndSeparatorsAreRefused) {
  struct Case {
    std::string name;
    const char* fault;  // a word of the reason; nullptr: accepted
  };
  // The case with an embedded NUL passes the length 3: built from the literal alone, the string
  // would end at the NUL and hold just "a", which has no control character to refuse.
  const Case cases[] = {
      {"kavrin_10.0.0.5_20270103010101.zip", nullptr},
      {"stmt.csv", nullptr},
      {"name with blanks.zip", nullptr},
      {std::string("kavrin_10.0.0.5_2027\n0103010101.zip"), "control"},
      {std::string("kavrin_\x01.zip"), "control"},
      {std::string("tab\there"), "control"},
      {std::string("del\x7f"), "control"},
      {std::string("a\0b", 3), "control"},
      {"../kavrin_10.0.0.5_20270103010101.zip", "separator"},
      {"sub/stmt.csv", "separator"},
      {"..\\evil.zip", "separator"},
  };
  for (const auto& c : cases) {
    std::string fault = NodeTask::result_name_fault(c.name);
    if (!c.fault) {
      EXPECT_EQ(fault, "") << c.name;
    } else {
      EXPECT_NE(fault.find(c.fault), std::string::npos) << c.name << ": " << fault;
    }
  }
}

// The whole shape of the name counts here, not single characters. The cases ask for the prefix, a
// non-empty middle part without blanks, exactly 14 digits, at most one numeric suffix and a final
// lower-case ".zip".
TEST(RemoteResultName, OnlyReportZipNamesAreTaken) {
  struct Case {
    const char* name;
    bool taken;
  };
  const Case cases[] = {
      {"kavrin_10.0.0.5_20270103010101.zip", true},
      {"kavrin_10.0.0.5_20270103010101_2.zip", true},
      {"kavrin_fe80::1_20270103010101.zip", true},
      {"kavrin_10.0.0.5_2027010301010.zip", false},     // 13 digits
      {"kavrin_10.0.0.5_202701030101011.zip", false},   // 15 digits
      {"kavrin_10.0.0.5_2027010301010x.zip", false},
      {"kavrin_10.0.0.5_20270103010101_.zip", false},
      {"kavrin_10.0.0.5_20270103010101_x.zip", false},
      {"kavrin_10.0.0.5_20270103010101_2_3.zip", false},
      {"kavrin__20270103010101.zip", false},
      {"kavrin_10.0.0.5_20270103010101.zip.zip", false},
      {"kavrin_10.0.0.5_20270103010101.ZIP", false},
      {"kavrin_10.0.0.5_20270103010101", false},
      {"other_10.0.0.5_20270103010101.zip", false},
      {"kavrin_10 0.0.5_20270103010101.zip", false},
      {"evil.zip", false},
      {"kavrin_.zip", false},
  };
  for (const auto& c : cases) EXPECT_EQ(NodeTask::is_report_zip_name(c.name), c.taken) << c.name;
}

TEST(RemoteResultSize, BoundDefaultsToFourGibAndFollowsTheSetting) {
  struct Case {
    std::optional<std::string> value;
    std::uint64_t bound;
  };
  const std::uint64_t four_gib = 4ULL << 30;
  // A value that is no positive whole number falls back to the default entirely: "12kb" is not
  // read as 12, and the last one does not fit 64 bits.
  const Case cases[] = {
      {std::nullopt, four_gib},
      {"1048576", 1048576},
      {"1", 1},
      {"0", four_gib},
      {"", four_gib},
      {"-5", four_gib},
      {"12kb", four_gib},
      {"99999999999999999999999", four_gib},
  };
  for (const auto& c : cases) {
    // max_result_bytes has to read the variable on each call: a bound kept from the first, unset
    // case would fail the second, which expects 1048576.
    test::EnvGuard guard("KAVRIN_MULTI_NODE_MAX_RESULT_BYTES", c.value);
    EXPECT_EQ(NodeTask::max_result_bytes(), c.bound) << c.value.value_or("<unset>");
  }
}

}  // namespace
}  // namespace kavrin
