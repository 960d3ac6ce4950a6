// Multi-node runs of the staged package against private OpenSSH servers on
// loopback addresses, one dedicated user each (scripts/sshd_test_server.sh).
// The remote side runs the package the scan uploads; polls come every second.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixture_tools.h"
#include "package_runner.h"
#include "sshd_servers.h"

namespace kavrin::test {
namespace {

namespace fs = std::filesystem;

struct SshServer : TestSshd {
  std::string cipher;  // the password as the inventory holds it
  // The remote working folder of this run (named after the local address).
  std::optional<fs::path> working_folder() const {
    std::error_code ec;
    for (fs::directory_iterator it(home(), ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().rfind("_kavrin_", 0) == 0) return it->path();
    return std::nullopt;
  }
};

class MultiNode : public PackageTest {
 protected:
  static void SetUpTestSuite() {
    PackageTest::SetUpTestSuite();
    base = new ScratchDir("kavrin-mn");
    for (int i = 0; i < 3; ++i) {
      SshServer server;
      start_test_sshd(server, base->path() / ("server" + std::to_string(i)), "127.0.0." + std::to_string(i + 2));
      Encipherment e = encipher(*package, server.password);
      ASSERT_FALSE(e.text.empty()) << e.run.out;
      server.cipher = e.text;
      servers->push_back(server);
    }
  }
  static void TearDownTestSuite() {
    for (const auto& server : *servers) stop_test_sshd(server);
    servers->clear();
    delete base;
    base = nullptr;
    PackageTest::TearDownTestSuite();
  }

  void SetUp() override {
    ASSERT_EQ(servers->size(), 3u);
    tree.write("app/readme.txt", "tiny\n");
    fs::create_directories(home.path() / ".ssh");
  }

  static const SshServer& server(int i) { return (*servers)[static_cast<std::size_t>(i)]; }

  void write_inventory(const std::string& text) const {
    fs::create_directories(package->scanner_dir() / "nodes");
    write_file(package->scanner_dir() / "nodes" / "nodes.conf", text);
  }

  RunOptions options(std::map<std::string, std::string> extra = {}) const {
    RunOptions o;
    o.env = {{"HOME", home.path().string()}, {"KAVRIN_MULTI_NODE_POLL_SECONDS", "1"}};
    o.env["SSH_AUTH_SOCK"] = "";
    for (auto& [k, v] : extra) o.env[k] = v;
    o.timeout = std::chrono::seconds(400);
    return o;
  }

  RunResult run(const std::vector<std::string>& words, std::map<std::string, std::string> extra = {}) const {
    return package->kavrin(words, options(std::move(extra)));
  }

  BackgroundRun start(const std::vector<std::string>& words) const {
    std::vector<std::string> argv = {(package->root() / "velora").string(), "kavrin"};
    argv.insert(argv.end(), words.begin(), words.end());
    RunOptions o = options();
    o.cwd = package->root();
    return start_in_background(argv, out.path() / "background.txt", o);
  }

  // The newest log file of the package.
  std::string last_log() const {
    fs::path newest;
    for (const auto& entry : fs::directory_iterator(package->scanner_dir() / "logs"))
      if (newest.empty() || entry.path().filename() > newest.filename()) newest = entry.path();
    return newest.empty() ? "" : read_file(newest);
  }

  std::vector<fs::path> reports() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(out.path()))
      if (entry.path().filename().string().rfind("kavrin_", 0) == 0) found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
  }

  // A package whose host tool waits a few seconds before it scans and notes
  // each start, so that a run can be caught while its remote scan runs.
  fs::path slow_package() const {
    fs::path root = home.path() / "slowpkg";
    fs::create_directories(root);
    fs::create_directory_symlink(package->scanner_dir(), root / "kavrin");
    fs::copy_file(package->root() / "execute.ini", root / "execute.ini");
    fs::copy_file(package->root() / "velora", root / ".velora");
    write_file(root / "velora",
               "#!/bin/bash\n"
               "here=$(dirname \"$0\")\n"
               "echo started >> \"$here/starts.log\"\n"
               "sleep 8\n"
               "exec -a \"$0\" \"$here/.velora\" \"$@\"\n");
    fs::permissions(root / "velora", fs::perms(0755));
    fs::permissions(home.path(), fs::perms(0755));
    return root;
  }

  // A package whose host tool scans nothing: it puts the planted file into
  // the remote output folder under the given name and reports success, as a
  // hostile or broken server could.
  // A package whose remote run only does `body` (a shell script that finds
  // the remote output folder in $out) and says it succeeded.
  fs::path fake_package(const std::string& label, const std::string& body) const {
    fs::path root = home.path() / ("fake_" + label);
    fs::create_directories(root);
    fs::create_directory_symlink(package->scanner_dir(), root / "kavrin");
    fs::copy_file(package->root() / "execute.ini", root / "execute.ini");
    fs::copy_file(package->root() / "velora", root / ".velora");
    write_file(root / "velora",
               "#!/bin/bash\n"
               "out=\n"
               "while [ $# -gt 0 ]; do [ \"$1\" = -o ] && out=$2; shift; done\n" +
                   body + "echo 'The collection ended successfully.'\n");
    fs::permissions(root / "velora", fs::perms(0755));
    fs::permissions(home.path(), fs::perms(0755));
    return root;
  }
  fs::path faking_package(const std::string& label, const std::string& remote_name, const fs::path& planted) const {
    fs::permissions(planted, fs::perms(0644));
    return fake_package(label, "cp '" + planted.string() + "' \"$out/\"'" + remote_name + "'\n");
  }

  std::string host_line(const SshServer& s, const std::string& extra = "") const {
    return s.address + ":" + s.port + " ssh_user=" + s.user + " ssh_pass=" + s.cipher + (extra.empty() ? "" : " " + extra) +
           "\n";
  }

  static inline ScratchDir* base = nullptr;
  static inline std::unique_ptr<std::vector<SshServer>> servers = std::make_unique<std::vector<SshServer>>();
  TempDir tree;
  TempDir out;
  ScratchDir home{"kavrin-home"};
};

// The report zips a merged zip holds, without the fleet report beside them.
std::vector<std::string> report_zips_in(const fs::path& zip) {
  std::vector<std::string> zips;
  for (std::string& entry : zip_entries(zip))
    if (entry.ends_with(".zip")) zips.push_back(std::move(entry));
  return zips;
}

TEST_F(MultiNode, StmtOverThreeHostsAppendsTheirRows) {
  // Inherited variables: the port of the third host comes from its group.
  write_inventory("[prod:children]\nweb\ndb\n"
                  "[web:vars]\nssh_port=" + server(1).port + "\n"
                  "[web]\n" + host_line(server(0)) +
                  server(1).address + " ssh_user=" + server(1).user + " ssh_pass=" + server(1).cipher + "\n"
                  "[db]\n" + host_line(server(2)));
  // A scan folder whose name is a shell command must stay a name remotely.
  const fs::path marker = fs::path("/tmp") / ("kavrin_pwned_" + std::to_string(::getpid()));
  TempDir other;
  fs::path hostile = other.path() / ("x;touch " + marker.string());
  fs::create_directories(hostile);
  for (fs::path p = hostile; p != other.path(); p = p.parent_path()) fs::permissions(p, fs::perms(0755));

  RunResult r = run({"-c", "stmt", "-d", tree.path().string(), hostile.string(), "-o", out.path().string(), "-mn",
                     "prod"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(fs::exists(marker));
  auto found = reports();
  ASSERT_EQ(found.size(), 2u) << r.err;  // the folder and its zip
  fs::path csv = found[0] / "stmt.csv";
  EXPECT_NE(r.err.find("[multi_node] Successfully generated the collection result to " + csv.string() + "."),
            std::string::npos)
      << r.err;
  std::string text = read_file(csv);
  EXPECT_EQ(text.rfind("\xEF\xBB\xBF", 0), 0u);
  EXPECT_EQ(text.find("\xEF\xBB\xBF", 3), std::string::npos);  // the hosts' marks went with their headers
  std::vector<std::string> rows;
  for (std::size_t at = 0; at < text.size();) {
    auto end = text.find("\r\n", at);
    if (end == std::string::npos) break;
    rows.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_EQ(rows.size(), 5u) << text;
  EXPECT_EQ(rows[1], rows[2]);  // one machine: every data row alike
  EXPECT_EQ(mode_of(csv), 0400u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(fs::exists(found[0] / (server(i).address + "_stmt.csv")));
    EXPECT_FALSE(server(i).working_folder()) << "working folder left on " << server(i).address;
  }
  // Each unknown host key was recorded at first contact.
  std::string known = read_file(home.path() / ".ssh" / "known_hosts");
  for (int i = 0; i < 3; ++i)
    EXPECT_NE(known.find("[" + server(i).address + "]:" + server(i).port), std::string::npos) << known;
}

TEST_F(MultiNode, SbomPacksEveryZipIntoTheMergedOne) {
  write_inventory("[web]\n" + host_line(server(0)) + host_line(server(1)) + host_line(server(2)));
  RunResult r = run({"-c", "sbom", "-d", tree.path().string(), "-o", out.path().string(), "-f", "json", "-mn", "web"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto found = reports();
  ASSERT_EQ(found.size(), 1u) << r.err;  // only the merged zip stays
  const fs::path merged = found[0];
  ASSERT_TRUE(merged.string().ends_with("_merged.zip")) << merged;
  EXPECT_EQ(mode_of(merged), 0600u);
  EXPECT_NE(r.err.find("[multi_node] Successfully generated the collection result to " + merged.string() + "."),
            std::string::npos);
  std::string folder = merged.filename().string();
  folder = folder.substr(0, folder.size() - 4);
  std::string local = folder.substr(0, folder.size() - 7) + ".zip";
  auto entries = zip_entries(merged);
  // The four report zips, then the fleet report of their hosts.
  ASSERT_EQ(entries.size(), 6u) << r.err;
  EXPECT_EQ(entries[0], folder + "/" + local);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].rfind(folder + "/", 0), 0u) << entries[i];
    EXPECT_EQ(entries[i].ends_with(".zip"), i < 4) << entries[i];
  }
  EXPECT_EQ(entries[4], folder + "/fleet.json");
  EXPECT_EQ(entries[5], folder + "/fleet.html");
  // Every remote report holds its JSON document.
  fs::path unpacked = out.path() / "unpacked";
  ASSERT_EQ(run_command({"/usr/bin/unzip", "-q", merged.string(), "-d", unpacked.string()}).status, 0);
  const std::string fleet_text = read_file(unpacked / folder / "fleet.json");
  const auto fleet = nlohmann::json::parse(fleet_text.substr(3));
  ASSERT_EQ(fleet["hosts"].size(), 4u) << fleet_text;
  EXPECT_TRUE(fleet["failed_inputs"].empty()) << fleet_text;
  // This host by its address, the nodes by their names in the inventory.
  EXPECT_EQ(fleet["hosts"][0]["name"], fleet["hosts"][0]["address"]) << fleet_text;
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(fleet["hosts"][i + 1]["name"], server(i).address) << fleet_text;
  for (std::size_t i = 1; i < 4; ++i) {
    auto inner = zip_entries(unpacked / entries[i]);
    EXPECT_TRUE(std::any_of(inner.begin(), inner.end(), [](const std::string& e) { return e.ends_with("/sbom.json"); }))
        << entries[i];
  }
}

// The remote scan gets the exclusions too: its report lacks what they name.
TEST_F(MultiNode, ExclusionsReachTheRemoteScan) {
  TempDir staging;
  staging.write("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n");
  pack_zip(staging.path(), tree.path() / "app/keep/keep-1.0.jar");
  pack_zip(staging.path(), tree.path() / "app/skip/skip-1.0.jar");
  write_inventory("[web]\n" + host_line(server(0)));
  RunResult r = run({"-c", "sbom", "-d", tree.path().string(), "-o", out.path().string(), "-f", "json", "-x",
                     (tree.path() / "app/skip").string(), "-mn", "web"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto found = reports();
  ASSERT_EQ(found.size(), 1u) << r.err;
  fs::path unpacked = out.path() / "unpacked";
  ASSERT_EQ(run_command({"/usr/bin/unzip", "-q", found[0].string(), "-d", unpacked.string()}).status, 0);
  std::size_t documents = 0;
  for (const auto& entry : fs::recursive_directory_iterator(unpacked)) {
    if (!entry.path().string().ends_with(".zip")) continue;
    fs::path inner = out.path() / ("inner" + std::to_string(documents));
    ASSERT_EQ(run_command({"/usr/bin/unzip", "-q", entry.path().string(), "-d", inner.string()}).status, 0);
    for (const auto& file : fs::recursive_directory_iterator(inner)) {
      if (file.path().filename() != "sbom.json") continue;
      ++documents;
      const std::string json = read_file(file.path());
      EXPECT_NE(json.find("keep-1.0.jar"), std::string::npos) << file.path();
      EXPECT_EQ(json.find("skip-1.0.jar"), std::string::npos) << file.path();
    }
  }
  EXPECT_EQ(documents, 2u);  // the local and the remote report
}

TEST_F(MultiNode, InterruptedRunIsResumedAndAChangedOneRestarts) {
  fs::path slow = slow_package();
  write_inventory("[web]\n" + host_line(server(0), "soft_path=" + slow.string()));
  const std::vector<std::string> words = {"-c", "stmt", "-d", tree.path().string(), "-o", out.path().string(), "-mn",
                                          "web"};

  // Interrupted while the remote scan runs: the local report goes, the
  // remote scan stays.
  BackgroundRun first = start(words);
  ASSERT_TRUE(eventually([&] {
    auto folder = server(0).working_folder();
    return folder && fs::exists(*folder / "cmd.txt");
  })) << read_file(out.path() / "background.txt");
  ASSERT_EQ(kill(-first.pid, SIGINT), 0);
  EXPECT_EQ(first.wait_status(), 1) << read_file(out.path() / "background.txt");
  fs::remove(out.path() / "background.txt");
  EXPECT_TRUE(reports().empty());
  fs::path working = *server(0).working_folder();

  // The same options again: no upload, no second scan, the first one's result.
  RunResult resumed = run(words);
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(resumed.err.find("Uploading the collection software package..."), std::string::npos) << resumed.err;
  std::string log = last_log();
  EXPECT_NE(log.find("The collection command is the same as the last collection command. Downloading the execution "
                     "result..."),
            std::string::npos);
  ASSERT_EQ(reports().size(), 2u);
  EXPECT_FALSE(fs::exists(working)) << "removed after success";

  // Interrupted again, then started with other options: the old scan is
  // stopped and the folder replaced.
  for (const auto& r : reports()) fs::remove_all(r);
  BackgroundRun second = start(words);
  ASSERT_TRUE(eventually([&] {
    auto folder = server(0).working_folder();
    return folder && fs::exists(*folder / "cmd.txt");
  }));
  ASSERT_EQ(kill(-second.pid, SIGINT), 0);
  EXPECT_EQ(second.wait_status(), 1);
  fs::remove(out.path() / "background.txt");
  std::vector<std::string> changed = words;
  changed.insert(changed.end(), {"-l", "0"});
  RunResult restarted = run(changed);
  ASSERT_EQ(restarted.status, 0) << restarted.err;
  EXPECT_NE(restarted.err.find("Uploading the collection software package..."), std::string::npos);
  log = last_log();
  EXPECT_NE(log.find("The collection command is different from the last collection command. Stopping the collection "
                     "process..."),
            std::string::npos);
  EXPECT_NE(log.find("Stopping the remote server process["), std::string::npos) << log;
  EXPECT_NE(log.find("Deleting the historical collection software package..."), std::string::npos);
}

TEST_F(MultiNode, FailedHostsAreReportedAndLeftOut) {
  // A changed host key: recorded under the server's name with another key.
  fs::path other_key = home.path() / "other_key";
  ASSERT_EQ(run_command({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", other_key.string()}).status, 0);
  std::string pub = trimmed(read_file(other_key.string() + ".pub"));
  pub = pub.substr(0, pub.rfind(' '));
  std::string known = "[" + server(2).address + "]:" + server(2).port + " " + pub + "\n";
  write_file(home.path() / ".ssh" / "known_hosts", known);

  Encipherment wrong = encipher(*package, "not-the-password");
  ASSERT_FALSE(wrong.text.empty());
  write_inventory("[web]\n" +
                  server(0).address + ":" + server(0).port + " ssh_user=" + server(0).user + " ssh_pass=" + wrong.text + "\n" +
                  host_line(server(1), "scan_dir=/nonexistent_kavrin_folder") +
                  host_line(server(2)) +
                  "127.0.0.9:1 ssh_user=nobody ssh_pass=" + wrong.text + "\n");
  // A failed node is a finding for --fail-on, whatever the verdicts.
  RunResult r = run({"-c", "stmt", "-d", tree.path().string(), "-o", out.path().string(), "-mn", "web", "--fail-on",
                     "incompatible"});
  ASSERT_EQ(r.status, 3) << r.out << r.err;
  const auto nodes_at = r.out.find("Remote nodes: 0 of 4 succeeded, failed: ");
  ASSERT_NE(nodes_at, std::string::npos) << r.out;
  const std::string nodes = r.out.substr(nodes_at, r.out.find('\n', nodes_at) - nodes_at);
  for (const std::string& host : {server(0).address, server(1).address, server(2).address, std::string("127.0.0.9")})
    EXPECT_NE(nodes.find(host), std::string::npos) << nodes;
  const std::string refused =
      "Check whether the network connection is normal or whether the account and password are correct.";
  auto line_of = [&](const std::string& host) {
    for (const auto& line : r.err_lines())
      if (line.find("[multi_node] " + host + " : ") != std::string::npos) return line;
    return std::string("<none>");
  };
  EXPECT_NE(line_of(server(0).address).find(refused), std::string::npos) << r.err;
  EXPECT_NE(line_of("127.0.0.9").find(refused), std::string::npos) << r.err;
  // The remote scan's own error, and the folder it leaves behind.
  std::string failed = line_of(server(1).address);
  EXPECT_NE(failed.find("/nonexistent_kavrin_folder"), std::string::npos) << failed;
  EXPECT_NE(failed.find("please delete the remaining software package " + server(1).home().string() + "/_kavrin_"),
            std::string::npos)
      << failed;
  std::string changed = line_of(server(2).address);
  EXPECT_NE(changed.find("does not match the key recorded in " + (home.path() / ".ssh" / "known_hosts").string()),
            std::string::npos)
      << changed;
  // The recorded key stays as it was; the other servers' keys were added.
  std::string after = read_file(home.path() / ".ssh" / "known_hosts");
  EXPECT_EQ(after.rfind(known, 0), 0u) << after;
  EXPECT_EQ(after.find("[" + server(2).address + "]", 1), std::string::npos) << after;
  // Only the local row.
  auto found = reports();
  ASSERT_EQ(found.size(), 2u);
  std::string text = read_file(found[0] / "stmt.csv");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

TEST_F(MultiNode, KeyFileAndAgentLogins) {
  // Key file with a passphrase, kept encrypted in the inventory.
  fs::path key = home.path() / "id_pass";
  fs::path agent_key = home.path() / "id_agent";
  ASSERT_EQ(run_command({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "phrase-1", "-f", key.string()}).status, 0);
  ASSERT_EQ(run_command({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", agent_key.string()}).status, 0);
  authorize_key(server(0), key.string() + ".pub");
  authorize_key(server(1), agent_key.string() + ".pub");
  Encipherment phrase = encipher(*package, "phrase-1");
  ASSERT_FALSE(phrase.text.empty());

  fs::path socket = home.path() / "agent.sock";
  BackgroundRun agent =
      start_in_background({"/usr/bin/ssh-agent", "-D", "-a", socket.string()}, home.path() / "agent.txt");
  struct StopAgent {
    BackgroundRun& agent;
    ~StopAgent() {
      kill(agent.pid, SIGTERM);
      agent.wait_status();
    }
  } stop_agent{agent};
  ASSERT_TRUE(eventually([&] { return fs::exists(socket); }, std::chrono::seconds(20)));
  RunOptions add;
  add.env = {{"SSH_AUTH_SOCK", socket.string()}};
  ASSERT_EQ(run_command({"/usr/bin/ssh-add", agent_key.string()}, add).status, 0);

  write_inventory("[keys]\n" + server(0).address + ":" + server(0).port + " ssh_user=" + server(0).user +
                  " ssh_private_key_file=" + key.string() + " ssh_private_key_pass=" + phrase.text + "\n" +
                  server(1).address + ":" + server(1).port + " ssh_user=" + server(1).user + "\n");
  RunResult r = run({"-c", "stmt", "-d", tree.path().string(), "-o", out.path().string(), "-mn", "keys"},
                    {{"SSH_AUTH_SOCK", socket.string()}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find(" : "), std::string::npos) << "no host failed: " << r.err;
  auto found = reports();
  ASSERT_EQ(found.size(), 2u);
  std::string text = read_file(found[0] / "stmt.csv");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << r.err;
}

// A result the remote side hands back is taken only when it is a report zip
// of sound members and within the bound; a refused one fails its own node
// alone, is named with the reason, and leaves nothing in the output folder.
TEST_F(MultiNode, UncheckedRemoteResultsFailOnlyTheirNode) {
  const std::string stamp = "20270103010101";
  // Sized so that an honest report fits and the oversized file does not.
  const std::string bound = "1048576";

  fs::path planted = home.path() / "planted";
  fs::create_directories(planted);
  write_file(planted / "text.zip", "this is not a zip");
  write_file(planted / "big.zip", std::string(2u << 20, 'z'));
  // A sound zip whose one member is renamed afterwards to climb out.
  fs::path staging = planted / "staging";
  write_file(staging / "aa" / "evil.txt", "evil\n");
  ASSERT_EQ(run_command({"/usr/bin/zip", "-q", "-D", "-r", (planted / "hostile.zip").string(), "aa"}, {.cwd = staging})
                .status,
            0);
  {
    std::string bytes = read_file(planted / "hostile.zip");
    std::size_t replaced = 0;
    for (std::size_t at = bytes.find("aa/evil.txt"); at != std::string::npos; at = bytes.find("aa/evil.txt", at)) {
      bytes.replace(at, 2, "..");
      ++replaced;
    }
    ASSERT_EQ(replaced, 2u);  // local header and central directory
    write_file(planted / "hostile.zip", bytes);
  }

  struct Case {
    std::string label;
    std::string remote_name;
    fs::path planted;
    std::string message;  // after "The remote result file ["
  };
  auto zip_name = [&](int server_index) {
    return "kavrin_" + server(server_index).address + "_" + stamp + ".zip";
  };
  // Two runs; in each, the first server answers honestly.
  const std::vector<std::vector<Case>> runs = {
      {{"text", zip_name(1), planted / "text.zip", zip_name(1) + "] was refused: The file is not a valid zip archive."},
       {"hostile", zip_name(2), planted / "hostile.zip",
        zip_name(2) + "] was refused: A member's path leads outside the archive (absolute, \"..\" or backslash): "
                      "../evil.txt"}},
      {{"big", zip_name(1), planted / "big.zip",
        zip_name(1) + "] was refused: it is larger than the bound of " + bound + " bytes."},
       {"control", "kavrin_\x01" + zip_name(2).substr(7), planted / "text.zip",
        "kavrin_\\x01" + zip_name(2).substr(7) + "] was refused: its name holds a control character."}},
  };
  for (const auto& cases : runs) {
    for (const auto& r : reports()) fs::remove_all(r);
    // A refused node keeps its remote folder, which the next run would resume.
    for (int i = 0; i < 3; ++i)
      if (auto folder = server(i).working_folder()) fs::remove_all(*folder);
    std::string inventory = "[web]\n" + host_line(server(0));
    for (std::size_t i = 0; i < cases.size(); ++i)
      inventory += host_line(server(static_cast<int>(i) + 1),
                             "soft_path=" + faking_package(cases[i].label, cases[i].remote_name, cases[i].planted).string());
    write_inventory(inventory);
    RunResult r = run({"-c", "sbom", "-d", tree.path().string(), "-o", out.path().string(), "-f", "json", "-mn", "web"},
                      {{"KAVRIN_MULTI_NODE_MAX_RESULT_BYTES", bound}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const std::string host = server(static_cast<int>(i) + 1).address;
      EXPECT_NE(r.err.find("[multi_node] " + host + " : The remote result file [" + cases[i].message), std::string::npos)
          << cases[i].label << "\n" << r.err;
    }
    EXPECT_EQ(r.err.find("[multi_node] " + server(0).address + " : "), std::string::npos) << r.err;
    // Only the merged zip is left, holding the local report and the honest one.
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(out.path())) left.push_back(entry.path());
    ASSERT_EQ(left.size(), 1u) << r.err;
    ASSERT_TRUE(left[0].string().ends_with("_merged.zip")) << left[0];
    // (beside the fleet report of those two)
    auto entries = report_zips_in(left[0]);
    ASSERT_EQ(entries.size(), 2u) << r.err;
    EXPECT_NE(entries[0], entries[1]);
  }
}

// The bound holds for the bytes read, not only for the size the remote side
// states: a file that says it is empty and then never ends (a link into
// /proc), and a statement over the bound, fail their node and leave nothing.
TEST_F(MultiNode, ResultsPastTheBoundFailTheirNode) {
  const std::string bound = "4096";
  const std::string zip_name = "kavrin_" + server(1).address + "_20270103020202.zip";
  struct Case {
    std::string label;
    std::string command;
    std::string body;  // what the remote run leaves in $out
    std::string file;  // as the refusal names it
  };
  const std::vector<Case> cases = {
      {"zip-grows", "sbom", "ln -s /proc/self/smaps \"$out/" + zip_name + "\"\n", zip_name},
      {"csv-grows", "stmt", "mkdir \"$out/r\" && ln -s /proc/self/smaps \"$out/r/stmt.csv\"\n", "stmt.csv"},
      {"csv-big", "stmt", "mkdir \"$out/r\" && head -c 8192 /dev/zero | tr '\\0' x > \"$out/r/stmt.csv\"\n", "stmt.csv"},
  };
  for (const Case& c : cases) {
    for (const auto& r : reports()) fs::remove_all(r);
    if (auto folder = server(1).working_folder()) fs::remove_all(*folder);
    write_inventory("[web]\n" + host_line(server(1), "soft_path=" + fake_package(c.label, c.body).string()));
    std::vector<std::string> words = {"-c", c.command, "-d", tree.path().string(), "-o", out.path().string(), "-mn", "web"};
    if (c.command == "sbom") words.insert(words.end(), {"-f", "json"});
    RunResult r = run(words, {{"KAVRIN_MULTI_NODE_MAX_RESULT_BYTES", bound}});
    ASSERT_EQ(r.status, 0) << c.label << "\n" << r.out << r.err;
    EXPECT_NE(r.err.find("[multi_node] " + server(1).address + " : The remote result file [" + c.file +
                         "] was refused: it is larger than the bound of " + bound + " bytes."),
              std::string::npos)
        << c.label << "\n" << r.err;
    // Only the local result is left.
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(out.path()))
      left.push_back(fs::relative(entry.path(), out.path()).string());
    for (const std::string& name : left) EXPECT_EQ(name.find(server(1).address + "_stmt"), std::string::npos) << c.label;
    if (c.command == "sbom") {
      ASSERT_EQ(left.size(), 1u) << c.label;
      EXPECT_EQ(report_zips_in(out.path() / left[0]).size(), 1u) << c.label;
    } else {
      auto found = reports();
      ASSERT_EQ(found.size(), 2u) << c.label;
      const std::string text = read_file(found[0] / "stmt.csv");
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << c.label << "\n" << text;
      EXPECT_EQ(text.find("xxxx"), std::string::npos) << c.label;
    }
  }
}

TEST_F(MultiNode, UserWithoutHomeIsRefusedAndAnSbomStillMerges) {
  // The server lets the user in at "/" when the home is gone.
  fs::remove_all(server(0).home());
  write_inventory("[web]\n" + host_line(server(0)));
  RunResult r = run({"-c", "sbom", "-d", tree.path().string(), "-o", out.path().string(), "-f", "json", "-mn", "web"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("[multi_node] " + server(0).address + " : The remote user [" + server(0).user +
                       "] has no home folder, so the working folder cannot be created there."),
            std::string::npos)
      << r.err;
  // Every host failed: the merged zip holds the local report alone, and the
  // fleet report of it names the failed node.
  auto found = reports();
  ASSERT_EQ(found.size(), 1u);
  auto entries = zip_entries(found[0]);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_TRUE(entries[0].ends_with(".zip"));
  EXPECT_TRUE(entries[1].ends_with("/fleet.json"));
  EXPECT_TRUE(entries[2].ends_with("/fleet.html"));
  fs::path unpacked = out.path() / "unpacked";
  ASSERT_EQ(run_command({"/usr/bin/unzip", "-q", found[0].string(), "-d", unpacked.string()}).status, 0);
  const std::string text = read_file(unpacked / entries[1]);
  const auto fleet = nlohmann::json::parse(text.substr(3));
  EXPECT_EQ(fleet["hosts"].size(), 1u) << text;
  ASSERT_EQ(fleet["failed_inputs"].size(), 1u) << text;
  EXPECT_EQ(fleet["failed_inputs"][0]["input"], server(0).address) << text;
  EXPECT_NE(fleet["failed_inputs"][0]["reason"].get<std::string>().find("has no home folder"), std::string::npos) << text;
}

TEST_F(MultiNode, InventoryFaultsStopBeforeAnyContactAndLeaveNoReport) {
  struct Case {
    std::string inventory;
    std::string group;
    std::string message;
  };
  const fs::path file = package->scanner_dir() / "nodes" / "nodes.conf";
  const std::vector<Case> cases = {
      {"[web]\n" + host_line(server(0)) + "[db]\n" + host_line(server(0)), "web",
       file.string() + ":4: A host must belong to only one group: " + server(0).address + "."},
      {"[web]\n" + host_line(server(0)), "nosuch", "The group [nosuch] does not exist."},
  };
  for (const auto& c : cases) {
    write_inventory(c.inventory);
    RunResult r = run({"-c", "stmt", "-d", tree.path().string(), "-o", out.path().string(), "-mn", c.group});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("[ERROR] " + c.message), std::string::npos) << r.err;
    EXPECT_TRUE(reports().empty()) << r.err;
    EXPECT_FALSE(server(0).working_folder());
  }
  EXPECT_FALSE(fs::exists(home.path() / ".ssh" / "known_hosts"));
}

}  // namespace
}  // namespace kavrin::test
