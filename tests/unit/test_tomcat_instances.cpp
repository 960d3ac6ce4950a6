#include "collector/profile/tomcat_instances.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace kavrin {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;

class TomcatInstancesTest : public testing::Test {
 protected:
  TomcatInstancesTest() {
    for (const char* folder : {"home", "other-home", "etc-units", "lib-units", "default", "sysconfig", "proc"})
      fs::create_directories(dir_.path() / folder);
    sources_.unit_folders = {dir_.path() / "etc-units", dir_.path() / "lib-units"};
    sources_.default_folders = {dir_.path() / "default", dir_.path() / "sysconfig"};
    sources_.proc_root = dir_.path() / "proc";  // no processes unless a test says so
  }

  std::string at(const std::string& relative) const { return (dir_.path() / relative).string(); }
  std::string base(const std::string& name) {
    fs::create_directories(dir_.path() / name);
    return at(name);
  }
  void write(const std::string& relative, const std::string& text) { dir_.write(relative, text); }

  ScratchDir dir_;
  TomcatInstanceSources sources_;
};

// Each way a service names its instance, with the cases that name another
// installation or a folder that is not there.
TEST_F(TomcatInstancesTest, ServiceUnitsAndTheirEnvironmentFilesNameTheBases) {
  const std::string home = at("home");
  // Debian's unit: both folders in Environment= lines, the default file adds nothing.
  write("lib-units/tomcat10.service", "[Unit]\nDescription=Tomcat\n[Service]\nEnvironment=\"CATALINA_HOME=" + home +
                                          "\"\nEnvironment=\"CATALINA_BASE=" + base("var/lib/tomcat10") +
                                          "\"\nEnvironment=\"JAVA_OPTS=-Djava.awt.headless=true\"\n"
                                          "ExecStart=/bin/sh /usr/libexec/tomcat10/tomcat-start.sh\n");
  write("default/tomcat10", "# settings\nJAVA_OPTS=\"-Djava.awt.headless=true\"\n");
  // RHEL's: the folders in an environment file, which wins over Environment=.
  write("lib-units/tomcat.service", "[Service]\nEnvironmentFile=" + at("tomcat.conf") +
                                        "\nEnvironment=CATALINA_BASE=" + base("overridden") + "\n");
  write("tomcat.conf", "CATALINA_HOME=\"" + home + "\"\nexport CATALINA_BASE=\"${CATALINA_HOME}/../srv-tomcat\"\n");
  base("srv-tomcat");
  // A template whose enabled instance reads its own settings file.
  write("lib-units/tomcat@.service", "[Service]\nEnvironmentFile=-" + at("sysconfig") +
                                         "/tomcat@%i\nExecStart=/usr/libexec/tomcat/server start\n");
  write("sysconfig/tomcat@shop", "CATALINA_HOME=" + home + "\nCATALINA_BASE=" + base("shop") + "\n");
  fs::create_directories(dir_.path() / "etc-units/multi-user.target.wants");
  fs::create_symlink(at("lib-units/tomcat@.service"), dir_.path() / "etc-units/multi-user.target.wants/tomcat@shop.service");
  // A hand-written unit that starts the installation's own script: its home is its base.
  write("etc-units/shop.service", "[Service]\nExecStart=" + home + "/bin/catalina.sh run\nUser=tomcat\n");
  // The default file of a unit sets the base the start script uses.
  write("lib-units/tomcat9.service", "[Service]\nEnvironment=CATALINA_HOME=" + home + "\n");
  write("default/tomcat9", "CATALINA_BASE='" + base("from-default") + "'\n");
  // Another installation, a base that does not exist, an earlier folder hiding a unit.
  write("lib-units/other.service", "[Service]\nEnvironment=CATALINA_HOME=" + at("other-home") +
                                       " CATALINA_BASE=" + base("other-base") + "\n");
  write("lib-units/gone.service", "[Service]\nEnvironment=CATALINA_HOME=" + home + " CATALINA_BASE=" + at("gone") + "\n");
  write("lib-units/hidden.service", "[Service]\nEnvironment=CATALINA_HOME=" + home + " CATALINA_BASE=" + base("hidden") + "\n");
  write("etc-units/hidden.service", "[Service]\nExecStart=/bin/true\n");
  // Settings outside [Service] are not the service's.
  write("lib-units/unit-only.service", "[Unit]\nEnvironment=CATALINA_HOME=" + home + "\n[Install]\nWantedBy=multi-user.target\n");

  // Units in name order: shop, tomcat, tomcat10, tomcat9, tomcat@shop.
  const std::vector<std::string> expected = {home, at("srv-tomcat"), at("var/lib/tomcat10"), at("from-default"),
                                             at("shop")};
  EXPECT_EQ(tomcat_instance_bases(home, "", sources_), expected);
  // The installation named through a link or with a trailing separator is the same one.
  fs::create_directory_symlink(dir_.path() / "home", dir_.path() / "home-link");
  EXPECT_EQ(tomcat_instance_bases(at("home-link") + "/", "", sources_), expected);
  EXPECT_EQ(tomcat_instance_bases(at("other-home"), "", sources_), std::vector<std::string>{at("other-base")});
  EXPECT_TRUE(tomcat_instance_bases(at("missing"), "", sources_).empty());
}

// RHEL's layout: catalina.jar is found in the shared jar folder, which the
// home's lib links to; the unit names the home.
TEST_F(TomcatInstancesTest, AHomeWhoseLibLeadsToTheFoundJarRunsTheInstallation) {
  fs::create_directories(dir_.path() / "share/java/tomcat");
  write("share/java/tomcat/catalina.jar", "jar");
  fs::create_directories(dir_.path() / "share/tomcat");
  fs::create_directory_symlink(dir_.path() / "share/java/tomcat", dir_.path() / "share/tomcat/lib");
  write("etc-units/tomcat.service", "[Service]\nEnvironmentFile=" + at("tomcat.conf") + "\n");
  write("tomcat.conf", "CATALINA_BASE=\"" + at("share/tomcat") + "\"\nCATALINA_HOME=\"" + at("share/tomcat") + "\"\n");
  EXPECT_EQ(tomcat_instance_bases(at("share/java"), at("share/java/tomcat/catalina.jar"), sources_),
            std::vector<std::string>{at("share/tomcat")});
  // Without the jar the shared folder is no Tomcat's home.
  EXPECT_TRUE(tomcat_instance_bases(at("share/java"), "", sources_).empty());
  EXPECT_TRUE(tomcat_instance_bases(at("share/java"), at("share/java/tomcat/other.jar"), sources_).empty());
}

TEST_F(TomcatInstancesTest, EnvironmentFilesAreReadAsTheShellWould) {
  write("env", "# comment\nA=plain # trailing comment\nexport B=\"two words\"\nC='${A} kept'\nD=\"${A}/x $B\"\n"
               "not an assignment\n1X=bad\nE=\nA=again\n");
  std::map<std::string, std::string> environment;
  read_environment_file(at("env"), environment);
  const std::map<std::string, std::string> expected = {
      {"A", "again"}, {"B", "two words"}, {"C", "${A} kept"}, {"D", "plain/x two words"}, {"E", ""}};
  EXPECT_EQ(environment, expected);
  read_environment_file(at("no-such-file"), environment);
  EXPECT_EQ(environment, expected);

  std::map<std::string, std::string> assignments;
  parse_environment_assignments("\"A=x y\" B=z C=\"q r\" junk 'D=1'", assignments);
  EXPECT_EQ(assignments, (std::map<std::string, std::string>{{"A", "x y"}, {"B", "z"}, {"C", "q r"}, {"D", "1"}}));
}

// A process started as "java" with the command line Tomcat's scripts give it.
class FakeJava {
 public:
  explicit FakeJava(const std::vector<std::string>& arguments) {
    std::vector<std::string> words = {"java", "-c", "sleep 60; exit 0"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (std::string& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      ::execv("/bin/sh", argv.data());
      ::_exit(127);
    }
    // Until exec the child's command line is still the test's own.
    const std::string cmdline = "/proc/" + std::to_string(pid_) + "/cmdline";
    for (int i = 0; i < 500; ++i) {
      std::ifstream in(cmdline, std::ios::binary);
      std::string first;
      std::getline(in, first, '\0');
      if (first == "java") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~FakeJava() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  FakeJava(const FakeJava&) = delete;
  FakeJava& operator=(const FakeJava&) = delete;

 private:
  pid_t pid_ = -1;
};

TEST_F(TomcatInstancesTest, RunningJavaProcessesNameTheirBases) {
  sources_.proc_root = "/proc";
  const std::string home = at("home");
  const FakeJava running({"-Djava.util.logging.config.file=" + base("run1") + "/conf/logging.properties",
                          "-Dcatalina.base=" + base("run1"), "-Dcatalina.home=" + home,
                          "org.apache.catalina.startup.Bootstrap", "start"});
  const FakeJava second({"-Dcatalina.home=" + home, "-Dcatalina.base=" + base("run2"), "Bootstrap"});
  const FakeJava other({"-Dcatalina.base=" + base("run3"), "-Dcatalina.home=" + at("other-home"), "Bootstrap"});
  const FakeJava without_home({"-Dcatalina.base=" + base("run4"), "Bootstrap"});
  // A unit names one of them too: it is one instance.
  write("lib-units/tomcat.service",
        "[Service]\nEnvironment=CATALINA_HOME=" + home + " CATALINA_BASE=" + at("run2") + "\n");
  EXPECT_EQ(tomcat_instance_bases(home, "", sources_), (std::vector<std::string>{at("run2"), at("run1")}));
}

}  // namespace
}  // namespace kavrin
