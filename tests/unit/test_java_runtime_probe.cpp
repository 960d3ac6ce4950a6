/*
 * Writes small shell scripts that pose as java launchers into a scratch directory, runs
 * java_runtime_version_matcher on them, and checks the version, vendor and VM name it reads from
 * their standard error. Vendor and VM name then go to set_jdk_detail_info, which turns a copied
 * classifier row into a concrete JDK product. Failing launchers are judged by the warnings in the
 * log and by the records in ExceptionInfos; those tests count records, so the list must be empty
 * when they start. The last test needs a real JDK under /usr/lib/jvm.
 */
#include "collector/binary/java_runtime_probe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/process_runner.h"
#include "java_metadata_fixtures.h"

namespace kavrin {
namespace {

namespace fs = std::filesystem;
using test::ParserLog;
using test::ScratchDir;

// Settings lines the way a launcher prints them on standard error.
std::string launcher_script(const std::string& settings, int status) {
  // Quoting 'EOF' stops the shell from expanding anything inside the settings. The text must be
  // empty or end in a newline, or the closing EOF would not stand on a line of its own.
  return "#!/bin/sh\ncat >&2 <<'EOF'\nProperty settings:\n" + settings + "EOF\nexit " + std::to_string(status) + "\n";
}

const std::string HOTSPOT =
    "    java.vendor = Oracle Corporation\n    java.version = 1.8.0_381\n"
    "    java.vm.name = Java HotSpot(TM) 64-Bit Server VM\n";
const std::string OPENJ9 =
    "    java.vendor = IBM Corporation\n    java.version = 11.0.20\n    java.vm.name = Eclipse OpenJ9 VM\n";

class JavaRuntimeProbeTest : public testing::Test {
 protected:
  // The name becomes a directory, so launchers with different names can coexist in one test. The
  // mode is set by chmod after writing because chmod, unlike file creation, is not subject to the
  // umask.
  std::string launcher(const std::string& name, const std::string& script, mode_t mode = 0755) {
    const fs::path file = dir_.write(name + "/bin/java", script);
    ::chmod(file.c_str(), mode);
    return file.string();
  }

  ScratchDir dir_;
  // Must stay below dir_: members are initialised in declaration order, and this one already uses
  // dir_.path().
  ParserLog log_{dir_.path() / "logs"};
};

TEST_F(JavaRuntimeProbeTest, PropertiesGiveVersionVendorAndKind) {
  struct Case {
    std::string settings;
    JavaRuntimeProbe probe;
    std::string package;
    ComponentMetadataTypeEnum metadata_type;
    ComponentMetadataElementTypeEnum company_type;
  };
  // The last row has vendor "x" and a VM name that matches neither HotSpot nor OpenJDK, yet it
  // becomes "IBM JDK". For such a non-empty name IBM is the fallback, whatever the vendor says.
  const std::vector<Case> cases = {
      {HOTSPOT,
       {"1.8.0_381", "Oracle Corporation", "Java HotSpot(TM) 64-Bit Server VM"},
       "Oracle JDK",
       ComponentMetadataTypeEnum::JAVA_RUNTIME_BINARY_ORACLE,
       ComponentMetadataElementTypeEnum::COMMERCIAL_CORPORATION},
      {OPENJ9,
       {"11.0.20", "IBM Corporation", "Eclipse OpenJ9 VM"},
       "IBM JDK",
       ComponentMetadataTypeEnum::JAVA_RUNTIME_BINARY_IBM,
       ComponentMetadataElementTypeEnum::COMMERCIAL_CORPORATION},
      {"    java.vendor = Eclipse Adoptium\n    java.version = 17.0.9\n    java.vm.name = OpenJDK 64-Bit Server VM\n",
       {"17.0.9", "Eclipse Adoptium", "OpenJDK 64-Bit Server VM"},
       "OpenJDK",
       ComponentMetadataTypeEnum::JAVA_RUNTIME_BINARY_OPENJDK,
       ComponentMetadataElementTypeEnum::COMMUNITY},
      // The test is case-sensitive: "openjdk" is no OpenJDK.
      {"    java.vendor = x\n    java.version = 21\n    java.vm.name = openjdk vm\n",
       {"21", "x", "openjdk vm"},
       "IBM JDK",
       ComponentMetadataTypeEnum::JAVA_RUNTIME_BINARY_IBM,
       ComponentMetadataElementTypeEnum::COMMERCIAL_CORPORATION},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    // Status 1 matters: the same settings printed with status 0 are refused, as
    // LaunchersThatCannotTellTheirVersion shows. The counter gives the directories jdk0 to jdk3.
    const JavaRuntimeProbe probe = java_runtime_version_matcher(launcher("jdk" + std::to_string(n++), launcher_script(c.settings, 1)));
    EXPECT_EQ(probe.version, c.probe.version);
    EXPECT_EQ(probe.vendor, c.probe.vendor);
    EXPECT_EQ(probe.vm_name, c.probe.vm_name);
    // A copy, so set_jdk_detail_info changes this row and the next case starts again from an
    // unmodified one.
    BinaryClassifier row = linux_binary_classifiers().front();
    set_jdk_detail_info(row, probe.vendor, probe.vm_name);
    EXPECT_EQ(row.package, c.package);
    EXPECT_EQ(row.supplier, c.probe.vendor);
    EXPECT_EQ(row.metadata_type, c.metadata_type);
    EXPECT_EQ(row.company_type, c.company_type);
  }
  EXPECT_FALSE(log_.contains("[WARNING]")) << log_.text();
}

// An empty VM name does not take the IBM fallback that an unrecognised one takes.
TEST_F(JavaRuntimeProbeTest, UnnamedVirtualMachineIsAPlainJdk) {
  BinaryClassifier row = linux_binary_classifiers().front();
  set_jdk_detail_info(row, "", "");
  EXPECT_EQ(row.package, "JDK");
  EXPECT_EQ(row.supplier, "");
  EXPECT_EQ(row.metadata_type, ComponentMetadataTypeEnum::JAVA_RUNTIME_BINARY);
  EXPECT_EQ(row.company_type, ComponentMetadataElementTypeEnum::UNKNOWN);
}

// With vendor and VM name both absent, two warnings are due that differ only in the comma or full
// stop after "vendor", so the whole line is matched. A missing vendor or VM name is returned as an
// empty string, a missing version as the literal "unknow".
TEST_F(JavaRuntimeProbeTest, MissingPropertiesAreWarnedOneByOne) {
  const std::string path = launcher("partial", launcher_script("    java.version = 1.7.0_80\n", 1));
  const JavaRuntimeProbe probe = java_runtime_version_matcher(path);
  EXPECT_EQ(probe.version, "1.7.0_80");
  EXPECT_EQ(probe.vendor, "");
  EXPECT_EQ(probe.vm_name, "");
  EXPECT_FALSE(log_.contains("Failed to get jdk version")) << log_.text();
  EXPECT_TRUE(log_.contains("[WARNING] Failed to get jdk vendor, Java file is " + path + "\n")) << log_.text();
  EXPECT_TRUE(log_.contains("[WARNING] Failed to get jdk vendor. Java file is " + path + "\n")) << log_.text();

  const std::string silent = launcher("silent", launcher_script("", 1));
  EXPECT_EQ(java_runtime_version_matcher(silent).version, "unknow");
  EXPECT_TRUE(log_.contains("[WARNING] Failed to get jdk version, Java file is " + silent + "\n")) << log_.text();
}

TEST_F(JavaRuntimeProbeTest, LaunchersThatCannotTellTheirVersion) {
  // A wrapper that ends with 0 printed nothing a launcher would.
  const std::string wrapper = launcher("wrapper", launcher_script(HOTSPOT, 0));
  JavaRuntimeProbe probe = java_runtime_version_matcher(wrapper);
  EXPECT_EQ(probe.version, "unknow");
  EXPECT_EQ(probe.vendor, "");
  EXPECT_EQ(probe.vm_name, "");
  EXPECT_TRUE(log_.contains("[WARNING] Failed to get java properties, Java file is " + wrapper + "\n")) << log_.text();
  // A zero exit status leaves only a warning. Checking this here also means that the single record
  // found further down belongs to the garbage launcher.
  EXPECT_TRUE(ExceptionInfos::get_exception_infos().empty());

  // Executable bits on something that is no program: the start fails.
  const std::string garbage = launcher("garbage", std::string("\x01\x02\x03\x04 not a program"));
  probe = java_runtime_version_matcher(garbage);
  EXPECT_EQ(probe.version, "unknow");
  const std::string start_error = "[Errno 8] Exec format error: '" + garbage + "'";
  EXPECT_TRUE(log_.contains("[WARNING] " + start_error + "\n")) << log_.text();
  ASSERT_EQ(ExceptionInfos::get_exception_infos().size(), 1u);
  EXPECT_EQ(ExceptionInfos::get_exception_infos()[0].name, garbage);
  EXPECT_EQ(ExceptionInfos::get_exception_infos()[0].description, start_error);
}

// The version is empty here, whereas a launcher that was started without success gives "unknow".
TEST_F(JavaRuntimeProbeTest, NotExecutableOrMissingIsNoLauncher) {
  const std::string plain = launcher("plain", launcher_script(HOTSPOT, 1), 0644);
  const std::string missing = (dir_.path() / "nowhere/bin/java").string();
  for (const std::string& path : {plain, missing}) {
    const JavaRuntimeProbe probe = java_runtime_version_matcher(path);
    EXPECT_EQ(probe.version, "");
    EXPECT_TRUE(log_.contains("[WARNING] The file " + path +
                              " cannot be executed or no permission to execute the filepath file.\n"))
        << log_.text();
  }
  // A readable file that is no program is no failure; a launcher gone since
  // the index is one record the report names.
  const auto failures = ExceptionInfos::get_exception_infos();
  // Both paths were probed before this count, so one record proves that the plain file added none.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].name, missing);
  EXPECT_EQ(failures[0].description, "[Errno 2] No such file or directory: '" + missing + "'");
}

TEST_F(JavaRuntimeProbeTest, HangingLauncherIsKilledAtTheTimeLimit) {
  // The script would sleep for 30 seconds, well past the limit of 5. Its final status 1 is the one
  // the probe accepts, so only the timeout can explain the "unknow".
  const std::string path = launcher("hang", "#!/bin/sh\nsleep 30\nexit 1\n");
  const JavaRuntimeProbe probe = java_runtime_version_matcher(path);
  EXPECT_EQ(probe.version, "unknow");
  EXPECT_TRUE(log_.contains("[WARNING] Get java properties timeout, Java file is " + path + "\n")) << log_.text();
  ASSERT_EQ(ExceptionInfos::get_exception_infos().size(), 1u);
  EXPECT_EQ(ExceptionInfos::get_exception_infos()[0].name, path);
  EXPECT_EQ(ExceptionInfos::get_exception_infos()[0].description,
            "Command '['" + path + "', '-XshowSettings:properties', '-showversion']' timed out after 5 seconds");
}

// The runtime of this machine, run for real.
TEST_F(JavaRuntimeProbeTest, DebianJdkIsOpenJdkWithTheVersionItReports) {
  // canonical throws when the path does not exist, so a machine without this JDK fails the test
  // instead of skipping it.
  const fs::path java = fs::canonical("/usr/lib/jvm/default-java/bin/java");
  const ProcessResult reported = run_process({java.string(), "-version"});
  ASSERT_TRUE(reported.ok()) << reported.err;
  // openjdk version "17.0.13" 2024-10-15
  const std::size_t open = reported.err.find('"');
  // For the sample line the quotes are at 16 and 24, so substr(17, 7) gives 17.0.13. Without any
  // quote, open is npos, open + 1 wraps to 0 and this search fails too, so the check on close
  // covers both.
  const std::size_t close = reported.err.find('"', open + 1);
  ASSERT_NE(close, std::string::npos) << reported.err;
  const std::string version = reported.err.substr(open + 1, close - open - 1);

  const JavaRuntimeProbe probe = java_runtime_version_matcher(java.string());
  EXPECT_EQ(probe.version, version);
  EXPECT_NE(probe.vendor, "");
  BinaryClassifier row = linux_binary_classifiers().front();
  set_jdk_detail_info(row, probe.vendor, probe.vm_name);
  EXPECT_EQ(row.package, "OpenJDK");
  EXPECT_EQ(row.company_type, ComponentMetadataElementTypeEnum::COMMUNITY);
}

}  // namespace
}  // namespace kavrin
