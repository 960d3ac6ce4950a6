/*
 * Checks how a release file is found below a root folder, read as text and turned into one
 * distribution name. The fixture lays files out in a scratch folder and passes that folder as the
 * root, so the machine's own release files do not matter to its tests. read_os_release is expected
 * to give the text of the first candidate that exists, and get_kernel_supplier_enum the name drawn
 * from it; both give an empty string when there is nothing usable. The host test at the end reads
 * the real system root instead.
 */
#include "collector/os/os_release.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace kavrin {
namespace {

namespace fs = std::filesystem;

class OsReleaseTest : public testing::Test {
 protected:
  void write(const std::string& relative, const std::string& content) { scratch_.write(relative, content); }

  // Has to stay above root_, which is initialised from it: members are built in the order they are
  // declared.
  const test::ScratchDir scratch_{"kavrin_os_release"};
  const fs::path root_ = scratch_.path();
};

TEST_F(OsReleaseTest, DistributionName) {
  struct Case {
    const char* what;
    std::string content;
    std::string name;
  };
  // PRETTY_NAME decides wherever it stands. Without it, NAME is joined to VERSION by a blank, but
  // only if nothing except line ends or dots lies between them: with ID=euler in between, the
  // result is just Euler.
  const std::vector<Case> cases = {
      {"pretty name in double quotes",
       "NAME=\"Debian GNU/Linux\"\nVERSION=\"12 (bookworm)\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"pretty name wins over an earlier name", "NAME=Foo\nPRETTY_NAME=Bar OS 1\n", "Bar OS 1"},
      {"pretty name unquoted", "PRETTY_NAME=Plain Name\n", "Plain Name"},
      {"pretty name in single quotes", "PRETTY_NAME='Single 7'\n", "Single 7"},
      {"double quotes stripped before single ones", "PRETTY_NAME=\"'Mixed 9'\"\n", "Mixed 9"},
      {"key in lower case", "pretty_name=\"lower 1\"\n", "lower 1"},
      {"only quotes", "PRETTY_NAME=\"\"\n", ""},
      {"name and version on consecutive lines", "NAME=\"CentOS Linux\"\nVERSION=\"7 (Core)\"\nID=centos\n",
       "CentOS Linux 7 (Core)"},
      {"name and version with blank lines between", "NAME=Alpha\n\n\nVERSION=3\n", "Alpha 3"},
      {"name and version with a dot line between", "NAME=Alpha\n...\nVERSION=3\n", "Alpha 3"},
      {"name and version on the same line", "NAME=Alpha VERSION=3\n", "Alpha  3"},  // the blank stays with the name
      {"another line between: name only", "NAME=\"Euler\"\nID=euler\nVERSION=\"2\"\n", "Euler"},
      {"version first: name only", "VERSION=5\nNAME=Late\n", "Late"},
      {"carriage-return line ends", "NAME=\"Win Edited\"\r\nVERSION=\"8\"\r\n", "Win Edited 8"},
      {"the first NAME= anywhere, even inside another key", "VERSION_CODENAME=jammy\nNAME=Ubuntu\n", "jammy"},
      {"no name at all", "ID=something\nVERSION_ID=1\n", ""},
      {"empty file", "", ""},
      {"not UTF-8", "PRETTY_NAME=\"Bad \xff name\"\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one path, so each relies on this write replacing the content of the case
    // before.
    write("etc/os-release", c.content);
    EXPECT_EQ(get_kernel_supplier_enum(root_), c.name);
  }
}

// Files are added from the lowest rank to the highest and none is removed, so each step shows the
// new file taking over from those already there. Writing them in another order would prove nothing
// about rank.
TEST_F(OsReleaseTest, FirstExistingFileIsRead) {
  EXPECT_EQ(read_os_release(root_), "");
  EXPECT_EQ(get_kernel_supplier_enum(root_), "");

  // The literal is split after \x7f because E is a hex digit and would be drawn into the escape.
  write("bin/busybox", "\x7f" "ELF\x02\x01\x01\xff\xfe binary");
  EXPECT_EQ(read_os_release(root_), "");  // not UTF-8 text

  write("etc/redhat-release", "Red Hat Enterprise Linux release 8.4 (Ootpa)\n");
  EXPECT_EQ(read_os_release(root_), "Red Hat Enterprise Linux release 8.4 (Ootpa)\n");
  EXPECT_EQ(get_kernel_supplier_enum(root_), "");  // holds no NAME=

  write("etc/system-release-cpe", "cpe:/o:redhat:enterprise_linux:8.4:ga\n");
  EXPECT_EQ(read_os_release(root_), "cpe:/o:redhat:enterprise_linux:8.4:ga\n");

  write("usr/lib/os-release", "NAME=\"Lib Release\"\nVERSION=\"1\"\n");
  EXPECT_EQ(get_kernel_supplier_enum(root_), "Lib Release 1");

  write("etc/os-release", "PRETTY_NAME=\"Etc Release\"\n");
  EXPECT_EQ(get_kernel_supplier_enum(root_), "Etc Release");
}

TEST_F(OsReleaseTest, LinkedReleaseFileAndUnreadableFirstFile) {
  write("usr/lib/os-release", "PRETTY_NAME=\"Linked 2\"\n");
  fs::create_directories(root_ / "etc");
  // The target is relative to the folder of the link, so it resolves inside the scratch root and
  // not on the host.
  fs::create_symlink("../usr/lib/os-release", root_ / "etc" / "os-release");
  EXPECT_EQ(get_kernel_supplier_enum(root_), "Linked 2");

  // The first file that exists is the one read, even when it gives nothing.
  fs::remove(root_ / "etc" / "os-release");
  // A folder exists under this name but has no text, while usr/lib/os-release still holds "Linked
  // 2"; the empty results show that no later candidate is tried.
  fs::create_directories(root_ / "etc" / "os-release");
  EXPECT_EQ(read_os_release(root_), "");
  EXPECT_EQ(get_kernel_supplier_enum(root_), "");
}

TEST_F(OsReleaseTest, LineEndsReadAsLineFeeds) {
  // A carriage return and line feed together become one line feed, not two, and a lone carriage
  // return counts as a line end too.
  write("etc/os-release", "A=1\r\nB=2\rC=3\n");
  EXPECT_EQ(read_os_release(root_), "A=1\nB=2\nC=3\n");
}

TEST(OsReleaseHostTest, DefaultRootIsTheSystemRoot) {
  EXPECT_EQ(read_os_release(), read_os_release("/"));
  std::error_code ec;
  // With an error code passed, exists returns false on failure instead of throwing, so a host
  // without the file skips the check.
  if (fs::exists("/etc/os-release", ec)) {
    EXPECT_NE(read_os_release(), "");
  }
}

}  // namespace
}  // namespace kavrin
