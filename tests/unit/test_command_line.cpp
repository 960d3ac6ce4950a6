/*
 * Checks how command-line values are cleaned up before use: paths resolved as text, folder lists
 * reduced, passwords masked, config text split into named values, database words sorted by type.
 * Parsed values live in static members of CommandLine, so a test that sets them calls reset()
 * first and last; otherwise they would leak into later tests of the same process. The other tests
 * compare return values.
 */
#include "options/command_line.h"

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
  // Exactly two leading slashes are kept, as POSIX lets them have a special meaning, while three
  // become one. The second case drops the dot and lets ".." cancel "a", and no such folder has to
  // exist.
  const std::vector<Case> cases = {
      {"/opt/", "/opt"},        {"/opt/./a/../b", "/opt/b"}, {"/..", "/"},    {"///a//b", "/a/b"},
      {"//a", "//a"},           {"rel", cwd + "/rel"},       {".", cwd},      {"/", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(abspath(c.in), c.out) << c.in;
}

TEST(CommandLineUnits, RootFolderContainsEveryOtherFolder) {
  CommandLine::reset();
  CommandLine::directories = std::vector<std::string>{"/tmp", "/", "/usr/", "/"};
  ASSERT_TRUE(CommandLine::parse_directories());
  // The list is reduced in place: "/" covers /tmp and /usr/, and its own repeat is dropped, so
  // four entries leave one.
  EXPECT_EQ(*CommandLine::directories, std::vector<std::string>{"/"});
  CommandLine::reset();
}

TEST(CommandLineUnits, MaskingHidesEveryEncryptedPassword) {
  struct Case {
    std::string in, out;
  };
  // The mask brings its own trailing blank. In the second case the blank that ended the password
  // stays too, which gives two before v@h. An empty password is masked as well.
  const std::vector<Case> cases = {
      {"encr-passwd:abc", "encr-passwd:****** "},
      {"u@h:1:mysql encr-passwd:abc== v@h:2:mysql encr-passwd:", "u@h:1:mysql encr-passwd:******  v@h:2:mysql encr-passwd:****** "},
      {"encr-passwd:a\tb", "encr-passwd:****** "},  // a tab does not end the password
      {"no password here", "no password here"},
  };
  for (const auto& c : cases) EXPECT_EQ(CommandLine::mask_db_config(c.in), c.out) << c.in;
}

TEST(CommandLineUnits, FileSpecificationHidesEveryPasswordWord) {
  struct Case {
    std::string in, out;
  };
  // A word in the password's place without the encr-passwd: prefix is replaced whole, so
  // passwd:Secret1 loses its prefix too.
  const std::vector<Case> cases = {
      {"u@h:1:mysql encr-passwd:YWJj", "u@h:1:mysql encr-passwd:****** "},
      {"u@h:1:mysql passwd:Secret1 v@h:2:mysql MyPass", "u@h:1:mysql ****** v@h:2:mysql ******"},
      // The masking pattern stops only at a blank, so a tab-joined word goes with the password.
      {"u@h:1:mysql  encr-passwd:a\tv@h:2:mysql Plain", "u@h:1:mysql  encr-passwd:******  ******"},
  };
  for (const auto& c : cases) EXPECT_EQ(CommandLine::mask_file_db_config(c.in), c.out) << c.in;
  EXPECT_EQ(CommandLine::mask_password_word("Secret"), "******");
  EXPECT_EQ(CommandLine::mask_password_word("encr-passwd:x"), "encr-passwd:****** ");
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
  // [stmt] neither replaces the command nor adds its output value, and the repeated format takes
  // one place, so three entries remain.
  ASSERT_EQ(params.size(), 3u);
  EXPECT_EQ(params[0].first, "command");
  EXPECT_EQ(params[0].second.text, "sbom");
  EXPECT_EQ(params[1].first, "format");
  EXPECT_EQ(params[1].second.text, "html");  // last value, first place
  EXPECT_EQ(params[2].first, "db_config");
  EXPECT_EQ(params[2].second.text, "u@h:1:m encr-passwd:YQ==");
}

TEST(CommandLineUnits, CommandLineDatabaseWordsBecomeEntriesByType) {
  CommandLine::reset();
  CommandLine::db_config = DbConfig{false,
                                    {"root@127.0.0.1:3306:mysql", "app@db.local:3306:mysql", "a@b@localhost:3307:mysql",
                                     "sys@10.0.0.1:1521:oracle", "x@999.1.1.1:1:mysql"},
                                    ""};
  testing::internal::CaptureStderr();
  EXPECT_TRUE(CommandLine::parse_db_config());
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("app@db.local:3306:mysql is incorrect"), std::string::npos) << out;
  // Five words give four entries under two types: db.local is refused with a message, yet the call
  // still returns true. The user ends at the last @, so a@b@localhost has the user a@b.
  ASSERT_EQ(CommandLine::database_config.size(), 2u);
  EXPECT_EQ(CommandLine::database_config[0].first, "mysql");
  const auto& mysql = CommandLine::database_config[0].second;
  ASSERT_EQ(mysql.size(), 3u);  // the dotted quad is not range-checked
  EXPECT_EQ(mysql[0].user, "root");
  EXPECT_EQ(mysql[0].host, "127.0.0.1");
  EXPECT_EQ(mysql[0].port, "3306");
  EXPECT_EQ(mysql[0].password, "");
  EXPECT_EQ(mysql[1].user, "a@b");
  EXPECT_EQ(mysql[1].host, "localhost");
  EXPECT_EQ(mysql[2].host, "999.1.1.1");
  EXPECT_EQ(CommandLine::database_config[1].first, "oracle");

  // Once a file specification was accepted, the command-line words are not read.
  CommandLine::database_config.clear();
  CommandLine::has_db_command = false;
  EXPECT_TRUE(CommandLine::parse_db_config());
  EXPECT_TRUE(CommandLine::database_config.empty());
  CommandLine::reset();
}

}  // namespace
}  // namespace kavrin
