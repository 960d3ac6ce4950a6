#include "cmd/command/command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace kavrin {
namespace {

TEST(CommandLineUnits, AbspathIsLexical) {
  std::string cwd = std::filesystem::current_path().string();
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"/opt/", "/opt"},        {"/opt/./a/../b", "/opt/b"}, {"/..", "/"},    {"///a//b", "/a/b"},
      {"//a", "//a"},           {"rel", cwd + "/rel"},       {".", cwd},      {"/", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(abspath(c.in), c.out) << c.in;
}

TEST(CommandLineUnits, MaskingHidesEveryEncryptedPassword) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"encr-passwd:abc", "encr-passwd:****** "},
      {"u@h:1:mysql encr-passwd:abc== v@h:2:mysql encr-passwd:", "u@h:1:mysql encr-passwd:******  v@h:2:mysql encr-passwd:****** "},
      {"encr-passwd:a\tb", "encr-passwd:****** "},  // a tab does not end the password
      {"no password here", "no password here"},
  };
  for (const auto& c : cases) EXPECT_EQ(CommandLine::mask_db_config(c.in), c.out) << c.in;
}

TEST(CommandLineUnits, DirectoryValues) {
  using V = std::vector<std::string>;
  EXPECT_EQ(CommandLine::get_directory_param("/a  /b\t/c"), (V{"/a", "/b", "/c"}));
  EXPECT_EQ(CommandLine::get_directory_param("'/A B' '/C'"), (V{"/A B", "/C"}));
  EXPECT_EQ(CommandLine::get_directory_param("'/A\\ B'"), (V{"/A B"}));
  EXPECT_EQ(CommandLine::get_directory_param(""), V{});
}

TEST(CommandLineUnits, ConfigGrammar) {
  auto [ok, params] = CommandLine::get_config_param(
      "  [sbom]  \n# c\nformat=json\nformat=html\ndb-config=u@h:1:m encr-passwd:YQ==\n[stmt]\noutput=/x\n");
  ASSERT_TRUE(ok);
  ASSERT_EQ(params.size(), 3u);
  EXPECT_EQ(params[0].first, "command");
  EXPECT_EQ(params[0].second.text, "sbom");
  EXPECT_EQ(params[1].first, "format");
  EXPECT_EQ(params[1].second.text, "html");  // last value, first place
  EXPECT_EQ(params[2].first, "db_config");
  EXPECT_EQ(params[2].second.text, "u@h:1:m encr-passwd:YQ==");
}

}  // namespace
}  // namespace kavrin
