#include "collector/java/parser/soft_link_parser.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "format/kavrin_json/identifiers.h"
#include "native_library_fixtures.h"

namespace kavrin {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;
using testing_native::build_library;
using testing_native::JNI_SOURCE;
using testing_native::Target;

class SoftLinks : public testing_native::SuiteLibraries {
 protected:
  static void SetUpTestSuite() { elf_ = build_library(suite_dir(), "libjni.so.1.0", JNI_SOURCE, Target::X86_64); }

  // folder/name -> target (text as given)
  fs::path link(const fs::path& folder, const std::string& name, const std::string& target) {
    fs::create_directories(folder);
    fs::create_symlink(target, folder / name);
    return folder / name;
  }
  fs::path copy_elf(const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(elf_, to);
    return to;
  }

  static inline fs::path elf_;
  ScratchDir dir_;
};

// ---------------------------------------------------------------- chain

TEST_F(SoftLinks, ChainOnDisk) {
  const fs::path d = dir_.path() / "lib";
  const std::string D = d.string();
  copy_elf(d / "libx.so.1.0");
  link(d, "libx.so", "libx.so.1");
  link(d, "libx.so.1", "libx.so.1.0");
  link(d, "a", "b");
  link(d, "b", "a");
  link(d, "self", "self");
  fs::create_directories(d / "up");
  link(d, "dot", "./up/../dot");  // the same path after normalisation
  link(d, "dangling", "missing");
  link(d, "abs", D + "/libx.so.1");
  fs::create_directories(dir_.path() / "other");
  link(d, "climb", "../other/../lib/libx.so.1.0");
  struct Case {
    std::string start;
    std::string chain;
    std::string last;
  };
  const std::vector<Case> cases{
      {D + "/libx.so", D + "/libx.so > " + D + "/libx.so.1 > " + D + "/libx.so.1.0", D + "/libx.so.1.0"},
      {D + "/libx.so.1.0", D + "/libx.so.1.0", D + "/libx.so.1.0"},
      {D + "/a", D + "/a > " + D + "/b > " + D + "/a", D + "/a"},
      {D + "/self", D + "/self > " + D + "/self", D + "/self"},
      {D + "/dot", D + "/dot > " + D + "/dot", D + "/./up/../dot"},
      {D + "/dangling", D + "/dangling > " + D + "/missing", D + "/missing"},
      {D + "/abs", D + "/abs > " + D + "/libx.so.1 > " + D + "/libx.so.1.0", D + "/libx.so.1.0"},
      {D + "/climb", D + "/climb > " + D + "/libx.so.1.0", D + "/../other/../lib/libx.so.1.0"},
      {D + "/none", D + "/none", D + "/none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    EXPECT_EQ(get_soft_link_path(c.start, c.start), std::make_pair(c.chain, c.last));
  }
}

TEST_F(SoftLinks, ChainOfAnExtractedMemberReadsAsContentPaths) {
  // Extracted under a scratch folder, shown as a path through the archive.
  const fs::path ex = dir_.path() / "tmp" / "app.tar" / "lib";
  copy_elf(ex / "libx.so.1.0");
  link(ex, "libx.so", "libx.so.1");
  link(ex, "libx.so.1", "../lib/libx.so.1.0");
  const fs::path host = copy_elf(dir_.path() / "host" / "libh.so");
  link(ex, "libh.so", host.string());
  const std::string content = "/opt/app/app.tar/lib";
  struct Case {
    std::string name;
    std::string chain;
    std::string last;
  };
  const std::vector<Case> cases{
      {"libx.so", content + "/libx.so > " + content + "/libx.so.1 > " + content + "/libx.so.1.0",
       (ex / "../lib/libx.so.1.0").string()},
      // An absolute target leaves the archive for the host.
      {"libh.so", content + "/libh.so > " + host.string(), host.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(get_soft_link_path((ex / c.name).string(), content + "/" + c.name), std::make_pair(c.chain, c.last));
  }
}

// ---------------------------------------------------------------- record

TEST_F(SoftLinks, ThreeLinkChainRecordCarriesTheFinalFile) {
  const fs::path d = dir_.path() / "lib";
  const fs::path final_file = copy_elf(d / "lib.so.1.0");
  link(d, "lib.so.1", "lib.so.1.0");
  const fs::path start = link(d, "lib.so", "lib.so.1");
  const std::string sha256 = gen_text_sha256(test::read_file(final_file));
  struct Case {
    std::string content_path;
    std::optional<std::int64_t> check_sum;
    std::string chain;
    std::string location_id_of;
  };
  const std::string member = "/opt/x.tar/lib/lib.so";
  const std::vector<Case> cases{
      {start.string(), std::nullopt, start.string() + " > " + (d / "lib.so.1").string() + " > " + final_file.string(),
       start.string()},
      {member, 4242, member + " > /opt/x.tar/lib/lib.so.1 > /opt/x.tar/lib/lib.so.1.0", member + "/4242"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content_path);
    const SoftwareComponentPtr record = SoftLinkParser::parse_soft_link(start.string(), c.content_path, c.check_sum);
    ASSERT_NE(record, nullptr);
    testing_native::expect_file_finding(*record, {"lib.so", "java-soft-link", c.content_path, c.location_id_of, sha256,
                                                  static_cast<std::int64_t>(fs::file_size(final_file)),
                                                  FileMetadataEntryTypeEnum::SYMBOLIC_LINK});
    EXPECT_EQ(record->architecture, ComponentMetadataElementArchitectureEnum::UNKNOWN);
    EXPECT_EQ(record->metadata_type, ComponentMetadataTypeEnum::JAVA_SO_FILE);
    EXPECT_EQ(record->compatibility, ComponentMetadataElementCompatibilityEnum::COMPATIBLE_VALIDATE);
    EXPECT_EQ(record->file.file_metadata->link_destination, c.chain);
  }
}

TEST_F(SoftLinks, MetadataTypeFollowsTheLinkName) {
  copy_elf(dir_.path() / "target.bin");
  struct Case {
    std::string name;
    ComponentMetadataTypeEnum expected;
  };
  for (const Case& c : std::vector<Case>{{"app.jar", ComponentMetadataTypeEnum::JAVA_JAR},
                                         {"app.war", ComponentMetadataTypeEnum::JAVA_WAR},
                                         {"app.ear", ComponentMetadataTypeEnum::JAVA_EAR},
                                         {"app.JAR", ComponentMetadataTypeEnum::JAVA_SO_FILE},
                                         {"libx.so.1", ComponentMetadataTypeEnum::JAVA_SO_FILE},
                                         {"current", ComponentMetadataTypeEnum::JAVA_SO_FILE}}) {
    SCOPED_TRACE(c.name);
    const fs::path l = link(dir_.path(), c.name, "target.bin");
    const SoftwareComponentPtr record = SoftLinkParser::parse_soft_link(l.string(), l.string(), std::nullopt);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->name, c.name);
    EXPECT_EQ(record->metadata_type, c.expected);
  }
}

// Binds a Unix socket at path; the descriptor keeps it alive.
UniqueFd bind_socket(const fs::path& path) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0) << std::strerror(errno);
  return fd;
}

TEST_F(SoftLinks, NoRecordUnlessTheEndIsARegularBinaryFile) {
  const fs::path d = dir_.path();
  dir_.write("notes.txt", "GROUP ( /lib/libc.so.6 )\n");
  ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0);
  const UniqueFd socket = bind_socket(d / "sock");
  fs::create_directories(d / "folder");
  link(d, "to_text.so", "notes.txt");
  link(d, "to_pipe.so", "pipe");
  link(d, "via_link_to_pipe.so", "to_pipe.so");
  link(d, "to_null.so", "/dev/null");
  link(d, "to_zero.so", "/dev/zero");
  link(d, "to_socket.so", "sock");
  link(d, "to_folder.so", "folder");
  link(d, "dangling.so", "missing");
  link(d, "a.so", "b.so");
  link(d, "b.so", "a.so");
  // Reading a pipe or /dev/zero would hang the scan: none of them is opened.
  for (const std::string name : {"to_text.so", "to_pipe.so", "via_link_to_pipe.so", "to_null.so", "to_zero.so",
                                 "to_socket.so", "to_folder.so", "dangling.so", "a.so"}) {
    SCOPED_TRACE(name);
    const std::string path = (d / name).string();
    EXPECT_EQ(SoftLinkParser::parse_soft_link(path, path, std::nullopt), nullptr);
  }
}

}  // namespace
}  // namespace kavrin
