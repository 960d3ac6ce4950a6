// The package's Ansible playbook run with Debian's ansible-playbook against
// private OpenSSH servers on loopback addresses (scripts/sshd_test_server.sh),
// logged into with a key; one address has no server at all. The inventory is
// written as a node inventory of the multi-node scan, so the same file serves
// both.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "fixture_tools.h"
#include "package_runner.h"
#include "sshd_servers.h"

namespace kavrin::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kServers = 5;
// No server listens here: connections are refused at once.
const std::string kDownAddress = "127.0.0.49";

// A port of the address that nothing listens on (whatever the machine runs
// on port 22 of every address).
std::string free_port_of(const std::string& address) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "";
  sockaddr_in where{};
  where.sin_family = AF_INET;
  ::inet_pton(AF_INET, address.c_str(), &where.sin_addr);
  socklen_t length = sizeof where;
  std::string port;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length) == 0)
    port = std::to_string(ntohs(where.sin_port));
  ::close(fd);
  return port;
}

// Every path below root, relative to it.
std::set<std::string> tree_of(const fs::path& root) {
  std::set<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    found.insert(fs::relative(it->path(), root).string());
  return found;
}

// What a user owns directly below the folder.
std::vector<std::string> owned_by(const fs::path& folder, const std::string& user) {
  RunResult r = run_command({"/usr/bin/find", folder.string(), "-mindepth", "1", "-maxdepth", "1", "-user", user});
  return split_lines(r.out);
}

std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) found.push_back(it->path());
  std::sort(found.begin(), found.end());
  return found;
}

class AnsibleFleet : public PackageTest {
 protected:
  static void SetUpTestSuite() {
    PackageTest::SetUpTestSuite();
    base = new TempDir();
    const fs::path key = base->path() / "id_fleet";
    ASSERT_EQ(run_command({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "fleet", "-f", key.string()})
                  .status,
              0);
    std::string known;
    for (int i = 0; i < kServers; ++i) {
      TestSshd server;
      start_test_sshd(server, base->path() / ("server" + std::to_string(i)), "127.0.0." + std::to_string(40 + i));
      authorize_key(server, key.string() + ".pub");
      // The servers' keys are known beforehand: no login to an unchecked peer.
      known += "[" + server.address + "]:" + server.port + " " + trimmed(read_file(server.folder / "host_key.pub")) +
               "\n";
      servers->push_back(server);
    }
    known_hosts = new fs::path(base->write("known_hosts", known, 0600));
    down_port = new std::string(free_port_of(kDownAddress));
    ASSERT_FALSE(down_port->empty());
    key_file = new fs::path(key);
    // Small trees to scan: an empty application, and an old Tomcat that the
    // built-in list judges incompatible.
    base->write("tree/app/readme.txt", "tiny\n");
    TempDir staging;
    staging.write("org/apache/catalina/util/ServerInfo.properties", "server.number=5.5.36.0\n");
    pack_zip(staging.path(), base->path() / "old/tomcat5/server/lib/catalina.jar");
    // The hosts' users read the trees.
    for (const fs::path& t : {tree(), old_tomcat_tree()})
      ASSERT_EQ(run_command({"/bin/chmod", "-R", "a+rX", t.string()}).status, 0);
  }
  static void TearDownTestSuite() {
    for (const auto& server : *servers) stop_test_sshd(server);
    servers->clear();
    delete known_hosts;
    delete key_file;
    delete down_port;
    down_port = nullptr;
    delete base;
    known_hosts = nullptr;
    key_file = nullptr;
    base = nullptr;
    PackageTest::TearDownTestSuite();
  }

  void SetUp() override { ASSERT_EQ(servers->size(), static_cast<std::size_t>(kServers)); }

  static const TestSshd& server(int i) { return (*servers)[static_cast<std::size_t>(i)]; }
  static fs::path tree() { return base->path() / "tree"; }
  static fs::path old_tomcat_tree() { return base->path() / "old"; }

  // A node inventory that Ansible reads too: the host text carries the port
  // for both, and the Ansible login variables stand beside the scanner's.
  std::string inventory(const std::string& common_vars, const std::map<int, std::string>& host_vars,
                        bool with_down_host) const {
    std::string text =
        "# The fleet, for velora kavrin -mn and for ansible-playbook.\n"
        "[fleet:children]\n"
        "web\n"
        "db\n"
        "[fleet:vars]\n"
        "ssh_private_key_file=" +
        key_file->string() +
        "\n"
        "ansible_ssh_private_key_file=" +
        key_file->string() +
        "\n"
        "ansible_ssh_common_args='-o UserKnownHostsFile=" +
        known_hosts->string() +
        " -o StrictHostKeyChecking=yes'\n"
        "ansible_python_interpreter=/usr/bin/python3\n" +
        common_vars + "[web]\n";
    auto line = [&](int i) {
      const TestSshd& s = server(i);
      auto extra = host_vars.find(i);
      return s.address + ":" + s.port + " ssh_user=" + s.user + " ansible_user=" + s.user +
             (extra == host_vars.end() ? "" : " " + extra->second) + "\n";
    };
    for (int i = 0; i < 3; ++i) text += line(i);
    text += "[db]\n";
    for (int i = 3; i < kServers; ++i) text += line(i);
    if (with_down_host)
      text += "[gone]\n" + kDownAddress + ":" + *down_port + " ssh_user=nobody ansible_user=nobody\n";
    return text;
  }

  RunResult playbook(const fs::path& inventory_file, const std::vector<std::string>& more = {},
                     const std::map<std::string, std::string>& env = {}) const {
    std::vector<std::string> argv = {"/usr/bin/ansible-playbook", "-i", inventory_file.string(), "-f", "10",
                                     (package->scanner_dir() / "ansible" / "scan.yml").string()};
    argv.insert(argv.end(), more.begin(), more.end());
    RunOptions o;
    o.cwd = work.path();
    o.env = {{"HOME", work.path().string()},
             {"SSH_AUTH_SOCK", ""},
             {"ANSIBLE_NOCOLOR", "1"},
             {"TMPDIR", controller_tmp().string()}};
    o.env.insert(env.begin(), env.end());
    o.timeout = std::chrono::seconds(500);
    return run_command(argv, o);
  }

  fs::path controller_tmp() const {
    fs::create_directories(work.path() / "tmp");
    return work.path() / "tmp";
  }

  static json hosts_of(const fs::path& fleet) {
    const std::string text = read_file(fleet / "hosts.json");
    json list = json::parse(text);
    json by_host = json::object();
    for (const json& h : list.at("hosts")) by_host[h.at("host").get<std::string>()] = h;
    return by_host;
  }

  // The recap line of a host.
  static std::string recap_of(const RunResult& r, const std::string& host) {
    const std::size_t recap = r.out.find("PLAY RECAP");
    if (recap == std::string::npos) return "";
    for (const std::string& l : split_lines(r.out.substr(recap)))
      if (l.rfind(host + " ", 0) == 0) return l;
    return "";
  }

  static inline TempDir* base = nullptr;
  static inline fs::path* known_hosts = nullptr;
  static inline fs::path* key_file = nullptr;
  static inline std::string* down_port = nullptr;
  static inline std::unique_ptr<std::vector<TestSshd>> servers = std::make_unique<std::vector<TestSshd>>();
  TempDir work;
};

TEST_F(AnsibleFleet, TheNodeInventoryIsAnAnsibleInventory) {
  const fs::path file = work.write("nodes.conf", inventory("command=sbom\n", {{3, "scan_dir=/srv"}}, true));
  RunResult r = run_command({"/usr/bin/ansible-inventory", "-i", file.string(), "--list"},
                            {.env = {{"HOME", work.path().string()}, {"ANSIBLE_INVENTORY_UNPARSED_FAILED", "1"}}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("WARNING"), std::string::npos) << r.err;
  const json list = json::parse(r.out);
  EXPECT_EQ(list.at("fleet").at("children"), json({"web", "db"}));
  EXPECT_EQ(list.at("web").at("hosts"), json({server(0).address, server(1).address, server(2).address}));
  EXPECT_EQ(list.at("db").at("hosts"), json({server(3).address, server(4).address}));
  EXPECT_EQ(list.at("gone").at("hosts"), json({kDownAddress}));
  const json& vars = list.at("_meta").at("hostvars");
  // The port of the host text is Ansible's port; group variables reach the hosts.
  EXPECT_EQ(vars.at(server(0).address).at("ansible_port"), std::stoi(server(0).port));
  EXPECT_EQ(vars.at(server(0).address).at("ansible_user"), server(0).user);
  EXPECT_EQ(vars.at(server(3).address).at("scan_dir"), "/srv");
  EXPECT_EQ(vars.at(server(4).address).at("command"), "sbom");
  EXPECT_EQ(vars.at(kDownAddress).at("ansible_port"), std::stoi(*down_port));
}

// The same file drives the multi-node scan of the scanner.
TEST_F(AnsibleFleet, TheSameInventoryServesTheMultiNodeScan) {
  TempDir out;
  fs::create_directories(work.path() / ".ssh");
  fs::create_directories(package->scanner_dir() / "nodes");
  write_file(package->scanner_dir() / "nodes" / "nodes.conf", inventory("", {}, true));
  RunResult r = package->kavrin({"-c", "stmt", "-d", tree().string(), "-o", out.path().string(), "-mn", "web"},
                                {.env = {{"HOME", work.path().string()},
                                         {"SSH_AUTH_SOCK", ""},
                                         {"KAVRIN_MULTI_NODE_POLL_SECONDS", "1"}},
                                 .timeout = std::chrono::seconds(400)});
  fs::remove(package->scanner_dir() / "nodes" / "nodes.conf");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const fs::path folder = report_folder_in(out.path());
  ASSERT_FALSE(folder.empty());
  const std::string text = read_file(folder / "stmt.csv");
  // The header, the local row and one row of each server of the group.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5) << text << r.err;
}

TEST_F(AnsibleFleet, ScansEveryReachableHostAndListsTheOthers) {
  const fs::path fleet = work.path() / "fleet";
  const std::string common = "command=sbom\ndirectories=" + tree().string() + "\nformats=json,html\nscan_poll=1\n";
  const fs::path file = work.write(
      "nodes.conf", inventory(common,
                              {{2, "directories=" + old_tomcat_tree().string() + " fail_on=incompatible"},
                               {3, "directories=" + tree().string() + ",/does/not/exist"},
                               {4, "command=stmt formats="}},
                              true));
  std::map<std::string, std::set<std::string>> homes_before;
  for (const auto& s : *servers) homes_before[s.user] = tree_of(s.home());

  RunResult r = playbook(file, {"-e", "fleet_dir=fleet"});
  // Ansible reports the failed and the unreachable host as such.
  EXPECT_NE(r.status, 0) << r.out << r.err;
  EXPECT_NE(recap_of(r, server(3).address).find("failed=1"), std::string::npos) << r.out;
  EXPECT_NE(recap_of(r, kDownAddress).find("unreachable=1"), std::string::npos) << r.out;
  for (int i : {0, 1, 2, 4}) {
    EXPECT_NE(recap_of(r, server(i).address).find("failed=0"), std::string::npos) << r.out;
    EXPECT_NE(recap_of(r, server(i).address).find("unreachable=0"), std::string::npos) << r.out;
  }

  ASSERT_TRUE(fs::is_regular_file(fleet / "hosts.json")) << r.out << r.err;
  const json hosts = hosts_of(fleet);
  EXPECT_EQ(hosts.size(), static_cast<std::size_t>(kServers + 1)) << hosts.dump(2);

  // One report zip of the scan per sbom host, nothing else in its folder.
  for (int i : {0, 1, 2}) {
    SCOPED_TRACE(server(i).address);
    const json& h = hosts.at(server(i).address);
    EXPECT_EQ(h.at("status"), "ok") << h.dump();
    EXPECT_EQ(h.at("command"), "sbom");
    const std::vector<fs::path> files = files_in(fleet / server(i).address);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].filename().string().starts_with("kavrin_")) << files[0];
    EXPECT_EQ(files[0].extension(), ".zip");
    EXPECT_EQ(h.at("report"), server(i).address + "/" + files[0].filename().string());
    const std::vector<std::string> entries = zip_entries(files[0]);
    const auto has = [&](const std::string& name) {
      return std::any_of(entries.begin(), entries.end(), [&](const std::string& e) { return e.ends_with("/" + name); });
    };
    EXPECT_TRUE(has("sbom.json")) << files[0];
    EXPECT_TRUE(has("sbom.html")) << files[0];
  }
  // Status 3 of fail_on is recorded, and its report fetched.
  EXPECT_EQ(hosts.at(server(2).address).at("exit_status"), 3);
  EXPECT_EQ(hosts.at(server(2).address).at("fail_on_reached"), true);
  for (int i : {0, 1}) {
    EXPECT_EQ(hosts.at(server(i).address).at("exit_status"), 0);
    EXPECT_EQ(hosts.at(server(i).address).at("fail_on_reached"), false);
  }

  // A statement host hands back its stmt.csv.
  const json& stmt = hosts.at(server(4).address);
  EXPECT_EQ(stmt.at("status"), "ok") << stmt.dump();
  EXPECT_EQ(stmt.at("report"), server(4).address + "/stmt.csv");
  EXPECT_EQ(files_in(fleet / server(4).address), std::vector<fs::path>{fleet / server(4).address / "stmt.csv"});
  const std::string statement = read_file(fleet / server(4).address / "stmt.csv");
  EXPECT_EQ(std::count(statement.begin(), statement.end(), '\n'), 2) << statement;

  // The failed scan names the scanner's reason; the unreachable host Ansible's.
  const json& failed = hosts.at(server(3).address);
  EXPECT_EQ(failed.at("status"), "failed");
  EXPECT_EQ(failed.at("exit_status"), 1);
  EXPECT_NE(failed.at("reason").get<std::string>().find("/does/not/exist"), std::string::npos) << failed.dump();
  EXPECT_TRUE(files_in(fleet / server(3).address).empty());
  const json& down = hosts.at(kDownAddress);
  EXPECT_EQ(down.at("status"), "unreachable");
  EXPECT_NE(down.at("reason").get<std::string>().find("Connection refused"), std::string::npos) << down.dump();
  EXPECT_FALSE(fs::exists(fleet / kDownAddress));

  // Nothing of the run stays on the hosts: no temporary folder, no job
  // file; only Ansible's own (empty) working folder in the home, once the
  // watcher of the asynchronous scan (which looks every 5 seconds) is done.
  for (const auto& s : *servers) {
    SCOPED_TRACE(s.user);
    EXPECT_EQ(owned_by("/tmp", s.user), std::vector<std::string>{});
    EXPECT_EQ(owned_by("/var/tmp", s.user), std::vector<std::string>{});
    std::set<std::string> expected = homes_before[s.user];
    expected.insert({".ansible", ".ansible/tmp"});
    EXPECT_TRUE(eventually([&] { return tree_of(s.home()) == expected; }, std::chrono::seconds(30)));
    EXPECT_EQ(tree_of(s.home()), expected);
  }
  // Nor on this machine: the package archive of the run is gone.
  for (const fs::path& p : files_in(controller_tmp()))
    EXPECT_FALSE(p.filename().string().starts_with("kavrin_")) << p;

  // One fleet report of the folder: the scanned hosts by their inventory
  // names, the old Tomcat's host counted, the failed and unreachable hosts
  // listed as failed inputs.
  {
    TempDir report;
    RunResult fr = package->kavrin({"-c", "fleet", "-d", fleet.string(), "-o", report.path().string()});
    ASSERT_EQ(fr.status, 0) << fr.out << fr.err;
    const std::string text = read_file(report.path() / "fleet.json");
    const json doc = json::parse(text.substr(3));
    std::vector<std::string> names;
    for (const json& h : doc.at("hosts")) names.push_back(h.at("name"));
    std::vector<std::string> expected;
    for (int i : {0, 1, 2, 4}) expected.push_back(server(i).address);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected) << text;
    for (const json& h : doc.at("hosts")) {
      const bool old_tomcat = h.at("name") == server(2).address;
      const bool statement = h.at("name") == server(4).address;
      EXPECT_EQ(h.at("counts").at("incompatible").get<int>() > 0, old_tomcat) << h.dump();
      EXPECT_EQ(h.at("stmt_rows"), statement ? 1 : 0) << h.dump();
      EXPECT_EQ(h.at("page").get<std::string>().empty(), statement) << h.dump();
    }
    ASSERT_EQ(doc.at("failed_inputs").size(), 2u) << text;
    std::string failed_inputs;
    for (const json& f : doc.at("failed_inputs")) failed_inputs += f.at("input").get<std::string>() + ": " + f.at("reason").get<std::string>() + "\n";
    EXPECT_NE(failed_inputs.find(server(3).address + " ("), std::string::npos) << failed_inputs;
    EXPECT_NE(failed_inputs.find(std::string(kDownAddress) + " ("), std::string::npos) << failed_inputs;
    EXPECT_NE(failed_inputs.find("unreachable: "), std::string::npos) << failed_inputs;
    EXPECT_NE(fr.out.find("failed inputs: 2"), std::string::npos) << fr.out;
    const std::string csv = read_file(report.path() / "fleet.csv");
    EXPECT_TRUE(csv.starts_with("host,")) << csv;
    EXPECT_NE(csv.find("\r\n" + server(4).address + ","), std::string::npos) << csv;
  }

  // A second run of one host replaces that host's report and lists it alone.
  const fs::path first = files_in(fleet / server(0).address).at(0);
  RunResult again = playbook(file, {"-e", "fleet_dir=" + fleet.string(), "--limit", server(0).address});
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  const std::vector<fs::path> now = files_in(fleet / server(0).address);
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(now[0], first);
  const json listed = hosts_of(fleet);
  EXPECT_EQ(listed.size(), 1u) << listed.dump(2);
  EXPECT_EQ(listed.at(server(0).address).at("status"), "ok");
  // The other hosts' reports are as the first run left them.
  EXPECT_EQ(files_in(fleet / server(1).address).size(), 1u);
}

// Each variable is checked on its host before anything is copied there.
TEST_F(AnsibleFleet, RefusedVariablesFailTheirHostWithTheReason) {
  struct Case {
    std::string vars;
    std::string reason;
  };
  const std::string dir = "directories=" + tree().string();
  const std::vector<Case> cases = {
      {"command=rm " + dir, "command must be sbom or stmt, not rm"},
      {"command=sbom directories=opt,/srv", "directories must be absolute paths: opt"},
      {"command=sbom formats=pdf " + dir, "formats must be html, json or cyclonedx, not pdf"},
      {"command=stmt exclude=-o,/etc " + dir, "exclude must not hold a value starting with -: -o"},
      // The option's own spelling is read too.
      {"command=sbom fail-on=always " + dir, "fail_on must be incompatible or validate, not always"},
  };
  std::map<int, std::string> per_host;
  for (std::size_t i = 0; i < cases.size(); ++i) per_host[static_cast<int>(i)] = cases[i].vars;
  const fs::path file = work.write("nodes.conf", inventory("", per_host, false));
  RunResult r = playbook(file, {"-e", "fleet_dir=fleet"});
  EXPECT_NE(r.status, 0);
  // Every host failed, and still the list is written.
  ASSERT_TRUE(fs::is_regular_file(work.path() / "fleet" / "hosts.json")) << r.out << r.err;
  const json hosts = hosts_of(work.path() / "fleet");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].vars);
    const json& h = hosts.at(server(static_cast<int>(i)).address);
    EXPECT_EQ(h.at("status"), "failed");
    EXPECT_NE(h.at("reason").get<std::string>().find(cases[i].reason), std::string::npos) << h.dump();
    EXPECT_EQ(owned_by("/tmp", server(static_cast<int>(i)).user), std::vector<std::string>{});
  }
}

// Privilege escalation as Ansible does it: here su, asking for the target
// user's password (the servers' users are all the test has, so it becomes
// the login user itself, which Ansible is told not to skip), answered from
// a variables file. The scan, the fetch of its private report
// and the clean-up all run as the become user.
TEST_F(AnsibleFleet, BecomeRunsTheWholeScanAsTheBecomeUser) {
  const TestSshd& s = server(1);
  const fs::path secrets = work.write("become.yml", "ansible_become_password: \"" + s.password + "\"\n", 0600);
  const fs::path file = work.write("nodes.conf", inventory("", {}, false));
  RunResult r = playbook(file, {"--limit", s.address, "--become", "--become-method", "su", "--become-user", s.user,
                                "-e", "@" + secrets.string(), "-e",
                                "command=sbom directories=" + tree().string() + " scan_poll=1 fleet_dir=fleet", "-vvv"},
                        {{"ANSIBLE_BECOME_ALLOW_SAME_USER", "True"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Every command on the host went through su.
  EXPECT_NE(r.out.find("su  " + s.user + " -c"), std::string::npos) << r.out;
  const json hosts = hosts_of(work.path() / "fleet");
  EXPECT_EQ(hosts.at(s.address).at("status"), "ok") << hosts.dump();
  const std::vector<fs::path> files = files_in(work.path() / "fleet" / s.address);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].extension(), ".zip");
  // The password reaches no output.
  EXPECT_EQ(r.out.find(s.password), std::string::npos);
  EXPECT_EQ(owned_by("/tmp", s.user), std::vector<std::string>{});
}

// What the package folder around the playbook holds from its runs, its key
// store's keys and its node inventory stay on the controller: the copy a
// host receives has the programs and data alone. Here the host tool lists
// what arrived, as its statement.
TEST_F(AnsibleFleet, TheCopiedPackageLeavesRunFilesAndSecretsBehind) {
  const fs::path root = work.path() / "pkg";
  fs::create_directories(root / "kavrin");
  fs::copy(package->scanner_dir() / "ansible", root / "kavrin" / "ansible", fs::copy_options::recursive);
  work.write("pkg/velora",
             "#!/bin/sh\n"
             "here=$(dirname \"$0\")\n"
             "out=\n"
             "while [ $# -gt 0 ]; do [ \"$1\" = -o ] && out=$2; shift; done\n"
             "mkdir -p \"$out/kavrin_listing\"\n"
             "(cd \"$here\" && find . | sort) > \"$out/kavrin_listing/stmt.csv\"\n",
             0755);
  for (const char* name : {"pkg/execute.ini", "pkg/.velora", "pkg/kavrin/kavrin", "pkg/kavrin/resources/kavrin_default.conf",
                           "pkg/kavrin/store/working.key", "pkg/kavrin/nodes/nodes.conf", "pkg/kavrin/logs/kavrin_log_1.log",
                           "pkg/kavrin/report/kavrin_1/stmt.csv", "pkg/kavrin/temp_20270101000000/x.jar"})
    work.write(name, "x\n");
  const fs::path file = work.write("nodes.conf", inventory("", {}, false));
  RunResult r = run_command({"/usr/bin/ansible-playbook", "-i", file.string(), (root / "kavrin/ansible/scan.yml").string(),
                             "--limit", server(0).address, "-e",
                             "command=stmt directories=/srv scan_poll=1 fleet_dir=" + (work.path() / "fleet").string()},
                            {.cwd = work.path(),
                             .env = {{"HOME", work.path().string()}, {"SSH_AUTH_SOCK", ""}, {"ANSIBLE_NOCOLOR", "1"}},
                             .timeout = std::chrono::seconds(300)});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<std::string> arrived = split_lines(read_file(work.path() / "fleet" / server(0).address / "stmt.csv"));
  for (const char* kept : {"./velora", "./execute.ini", "./.velora", "./kavrin/kavrin", "./kavrin/resources/kavrin_default.conf",
                           "./kavrin/ansible/scan.yml", "./kavrin/store"})
    EXPECT_NE(std::find(arrived.begin(), arrived.end(), kept), arrived.end()) << kept;
  for (const std::string& line : arrived) {
    EXPECT_FALSE(line.starts_with("./kavrin/store/")) << line;
    for (const char* left : {"./kavrin/nodes", "./kavrin/logs", "./kavrin/report", "./kavrin/temp_"})
      EXPECT_FALSE(line.starts_with(left)) << line;
  }
}

// A scan over scan_timeout is ended, its host failed with that reason, and
// its temporary folder removed all the same.
TEST_F(AnsibleFleet, AScanOverItsTimeLimitIsEndedAndItsFolderRemoved) {
  // A package whose host tool never ends.
  work.write("slow/velora", "#!/bin/sh\nsleep 600\n", 0755);
  work.write("slow/kavrin/readme.txt", "slow\n");
  const fs::path tarball = work.path() / "slow.tar.gz";
  ASSERT_EQ(run_command({"/bin/tar", "-czf", tarball.string(), "-C", (work.path() / "slow").string(), "."}).status, 0);
  const fs::path file = work.write("nodes.conf", inventory("", {}, false));
  const auto started = std::chrono::steady_clock::now();
  RunResult r = playbook(file, {"--limit", server(0).address, "-e",
                                "command=sbom directories=/srv scan_timeout=2 scan_poll=1 fleet_dir=fleet "
                                "kavrin_package=" +
                                    tarball.string()});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(120)) << "not ended at its limit";
  EXPECT_NE(r.status, 0);
  const json hosts = hosts_of(work.path() / "fleet");
  const json& h = hosts.at(server(0).address);
  EXPECT_EQ(h.at("status"), "failed");
  EXPECT_NE(h.at("reason").get<std::string>().find("took longer than scan_timeout (2 s)"), std::string::npos)
      << h.dump();
  EXPECT_EQ(owned_by("/tmp", server(0).user), std::vector<std::string>{});
  EXPECT_TRUE(eventually([&] { return split_lines(run_command({"/usr/bin/pgrep", "-u", server(0).user, "sleep"}).out).empty(); }));
}

}  // namespace
}  // namespace kavrin::test
