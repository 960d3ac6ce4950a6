// The node inventory: syntax, errors naming their line, groups and
// inheritance, ports, encrypted passwords (with the real key library), the
// host checks and the quoting of words for the remote shell.
#include "multi_node/node_inventory.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/process_runner.h"
#include "error/kavrin_error.h"
#include "multi_node/ssh_client.h"
#include "multi_node/worker_process.h"
#include "options/command_line.h"
#include "passphrase/passphrase_parse.h"
#include "test_support.h"

namespace kavrin {
namespace {

namespace fs = std::filesystem;

// Gives each test its own scratch root laid out like an installation, with lib, store and the key
// library. Tests feed inventory text through parse() for the resulting groups or through
// error_of() for the failure message, and read merged hosts back with hosts_of(). googletest
// builds a new fixture object per test, so no inventory or key store carries over.
class Inventory : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(root() / "lib");
    fs::create_directory(root() / "store");
    // Replace, rather than add, drops whatever group and other bits the umask left on the
    // directory, so only the owner keeps access.
    fs::permissions(root() / "store", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_symlink(TRESOR_LINK_PATH, root() / "lib" / "tresor_link.so");
  }

  fs::path root() const { return scratch_.path(); }

  // The text goes through a real file because ConfigFile reads from a path. The fixed name
  // nodes.conf matters: error_of() builds the prefix it strips from the same name.
  NodeHolder parse(const std::string& text) {
    fs::path file = scratch_.write("nodes.conf", text);
    ConfigFile config(file, root());
    config.parse_file();
    return config.get_node_holder();
  }

  // The message of the failed parse, or a note that it did not fail.
  std::string error_of(const std::string& text) {
    // Only KavrinError is turned into text. An exception of another type escapes and fails the
    // test, so a parser fault raised with the wrong type is noticed.
    try {
      parse(text);
    } catch (const KavrinError& e) {
      std::string message = e.msg();
      // The scratch path is not known to the tables, so it is cut off: "<root>/nodes.conf:2: Not a
      // key=value: ssh_user." becomes "2: Not a key=value: ssh_user.".
      std::string prefix = (root() / "nodes.conf").string() + ":";
      // Searching backwards from position 0 can match only at the start, which makes this a prefix
      // test. A message without the prefix is returned whole.
      if (message.rfind(prefix, 0) == 0) message = message.substr(prefix.size());
      return message;
    }
    // No expected message equals this text, so a faulty inventory that parses shows up as a
    // mismatch.
    return "<parsed>";
  }

  // Encrypts under the same root that parse() hands to ConfigFile, so an ssh_pass value made here
  // can be decrypted while the inventory is read. initialize() has to come before the encryption
  // and finalize() after it.
  std::string encrypt(const std::string& plain) {
    PassphraseParse parse(root());
    parse.initialize();
    std::string text = parse.encrypt_passphrase_method(plain);
    parse.finalize();
    return text;
  }

  // Works in two steps: the group's variables are first merged with those of its ancestors, then
  // handed to get_hosts(), which lays each host's own values over them. Tests therefore see
  // effective values, not the raw lines.
  std::vector<Host> hosts_of(const NodeHolder& holder, const std::string& group) {
    return holder.get_hosts(group, holder.get_vars_with_parent(group));
  }

  // As a member it exists before SetUp() runs and outlives the test body, so root() is valid
  // throughout.
  const test::ScratchDir scratch_{"kavrin_nodes"};
};

TEST_F(Inventory, FaultsNameTheirLineAndMessage) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The leading number is the line blamed, counted from 1. Undefined groups can be known only once
  // the whole text is read, since a declaration may come later, yet they name the line that
  // mentioned the group. Ranges are checked per expanded name: [250:300] passes up to 255 and
  // reports 256, and web[1:2] already holds web2, so the next line is a duplicate.
  const std::vector<Case> cases = {
      {"", "<no hosts>"},
      {"# only a comment\n\n", "<no hosts>"},
      {"[web server]\n", "1: invalid section entry: '[web server]'. Please make sure that there are no spaces in the "
                         "section entry, and that there are no other invalid characters"},
      {"\n[1web]\n", "2: The group name must consist of digits and letters or only letters."},
      {"[web-1]\n", "1: The group name must consist of digits and letters or only letters."},
      {"[web:hosts]\n", "1: Section [web:hosts] has unknown type: hosts."},
      {"[web:vars]\nssh_user\n", "2: Not a key=value: ssh_user."},
      {"[web:children]\nbad name\n", "2: Invalid group name: bad name."},
      {"[web]\nweb01 'open\n", "2: Invalid host definition: web01 'open."},
      {"[web]\nweb01 ssh_user\n", "2: Not a key=value following the host address: ssh_user."},
      {"[web]\nbad_\n", "2: Invalid hostname: bad_."},
      {"[web]\n-web\n", "2: Invalid hostname: -web."},
      {"[web]\nfe80::1zzz\n", "2: Invalid hostname: fe80::1zzz."},
      {"[web]\nweb01:70000\n", "2: The port of host [web01] must be a number from 1 to 65535: 70000."},
      {"[web]\nweb01:0\n", "2: The port of host [web01] must be a number from 1 to 65535: 0."},
      {"[web]\nweb01 ssh_port=x\n", "2: The value of ssh_port must be a port number from 0 to 65535: x."},
      {"[web]\nlocalhost\n", "2: Cannot set local host localhost."},
      {"[web]\n127.0.0.1\n", "2: Cannot set local host 127.0.0.1."},
      {"[web]\nweb01\n[db]\nweb01\n", "4: A host must belong to only one group: web01."},
      {"[web]\nweb01\nweb01\n", "3: A host must belong to only one group: web01."},
      {"[web:children]\nweb\n", "2: Cannot add a group to itself: web."},
      {"[a:children]\nb\n[b:children]\na\n",
       "4: A recursive dependency loop occurred due to adding group a as a child to b."},
      {"[p:children]\nweb\n[q:children]\nweb\n[web]\nweb01\n", "5: A group must belong to only one group: web."},
      {"[ungrouped]\nh1\n[x:children]\nungrouped\n", "4: A group must belong to only one group: ungrouped."},
      {"[web:vars]\nssh_user=a\n[db]\ndb01\n", "1: Section [web:vars] is invalid for undefined group: web."},
      {"[prod:children]\nweb\n[db]\ndb01\n", "2: Section [prod:children] includes undefined group: web."},
      {"[all]\nweb01\n", "2: Hosts cannot be listed under [all]: web01. List them under a group of their own or "
                         "before the first section."},
      {"[web]\nweb01 ssh_pass=notacipher\n", "2: Failed to parse the [ssh_pass] parameter of host [web01]."},
      {"[web:vars]\nssh_pass=notacipher\n[web]\nweb01\n", "2: Failed to parse the parameter [ssh_pass] of group [web]."},
      {"[web]\nok01\n\xff\xfe\n", "3: The multi-node configuration file is not valid UTF-8 text."},
      {"[web]\nweb[3:1]\n", "2: Invalid host range web[3:1]: the range [3:1] runs backwards."},
      {"[web]\n10.0.[250:300].1\n", "2: Invalid hostname: 10.0.256.1."},
      {"[web]\nweb[1:2]\nweb2\n", "3: A host must belong to only one group: web2."},
  };
  for (const auto& c : cases) {
    std::string got = error_of(c.text);
    // "<no hosts>" is a marker, not a message: the fault belongs to the whole file, so these rows
    // check only for a phrase.
    if (std::string(c.message) == "<no hosts>") {
      EXPECT_NE(got.find("lists no hosts"), std::string::npos) << c.text;
    } else {
      EXPECT_EQ(got, c.message) << c.text;
    }
  }
}

TEST_F(Inventory, GarbageFailsAtItsFirstLineQuickly) {
  std::string garbage;
  // A fixed seed gives the same text on every run. It also decides what the first line looks like;
  // a seed that made it start with # would turn it into a comment and move the error to a later
  // line.
  unsigned seed = 7;
  while (garbage.size() < 10 * 1024 * 1024) {
    // Unsigned arithmetic wraps by definition, so the generator is well defined and repeatable.
    seed = seed * 1103515245u + 12345u;
    // Yields codes 32 to 121, space to 'y', so the text is valid UTF-8 and the encoding check
    // cannot be what rejects it.
    char c = static_cast<char>(' ' + (seed >> 16) % 90);
    garbage += c;
    if ((seed >> 8) % 61 == 0) garbage += '\n';
  }
  std::string got = error_of(garbage);
  // The result is 0 only if the message starts with "1: ". The output is cut to 200 characters
  // because the message may quote a long garbage line.
  EXPECT_EQ(got.rfind("1: ", 0), 0u) << got.substr(0, 200);
}

// The text builds the tree all -> (ungrouped, prod -> web, db), with sections deliberately out of
// order. Each port, user and path below then shows which level supplied the value.
TEST_F(Inventory, GroupsHostsAndInheritance) {
  NodeHolder holder = parse(
      "lonely.example ssh_user=solo\n"
      "[web:vars]\n"
      "ssh_port = 2200\n"
      "scan_dir = '/srv/a,/srv/b'\n"
      "[prod:children]\n"
      "web   # the web tier\n"
      "[web]\n"
      "10.0.0.5:2222 ssh_user=\"u v\"\n"
      "[fe80::1]:2022\n"
      "web[01:03].example ssh_user=''\n"
      "[prod:vars]\n"
      "ssh_user=produser\n"
      "soft_path=/opt/pkg # kept\n"
      "[all:vars]\n"
      "ssh_user=alluser\n"
      "ssh_port=0\n"
      "[db]\n"
      "db01 ssh_port=2201\n");

  // Groups in creation order; groups without a parent below "all".
  std::vector<std::string> names;
  // web precedes prod because [web:vars] mentions it first; all and ungrouped exist before any
  // section is read.
  for (const auto& [name, group] : holder.groups) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"all", "ungrouped", "web", "prod", "db"}));
  // web is absent here because having prod as parent takes it out from directly below all.
  EXPECT_EQ(holder.get_group("all")->child_groups, (std::vector<std::string>{"ungrouped", "prod", "db"}));
  EXPECT_EQ(holder.get_group("prod")->child_groups, (std::vector<std::string>{"web"}));

  std::vector<Host> all = hosts_of(holder, "all");
  std::vector<std::string> order;
  for (const auto& h : all) order.push_back(h.name);
  // Hosts follow the child groups in order: ungrouped, then prod through web, then db. The range
  // web[01:03] keeps its place on its line and its leading zeros.
  EXPECT_EQ(order, (std::vector<std::string>{"lonely.example", "10.0.0.5", "fe80::1", "web01.example", "web02.example",
                                             "web03.example", "db01"}));

  std::vector<Host> web = hosts_of(holder, "web");
  ASSERT_EQ(web.size(), 5u);
  EXPECT_EQ(web[4].name, "web03.example");
  // web's own ssh_port of 2200 beats the 0 set on all.
  EXPECT_EQ(web[4].get_port(), 2200);
  EXPECT_EQ(web[0].get_port(), 2222);  // the host text wins over ssh_port
  EXPECT_EQ(web[0].get_user(), "u v");
  EXPECT_EQ(web[1].name, "fe80::1");
  EXPECT_EQ(web[1].get_port(), 2022);
  EXPECT_EQ(web[1].get_user(), "produser");  // the nearer ancestor wins
  EXPECT_EQ(web[2].get_user(), "");          // a host's own value wins, even empty
  EXPECT_EQ(web[2].get_port(), 2200);
  EXPECT_EQ(web[2].get_scan_dir().value_or("-"), "/srv/a,/srv/b");
  // In a vars section the # stays part of an unquoted value, while after a child group name, as in
  // "web   # the web tier", it starts a comment.
  EXPECT_EQ(web[2].get_soft_path().value_or("-"), "/opt/pkg # kept");
  // The ancestor prod is listed along with web, but all is left out.
  EXPECT_EQ(web[2].groups, (std::vector<std::string>{"prod", "web"}));

  std::vector<Host> db = hosts_of(holder, "db");
  ASSERT_EQ(db.size(), 1u);
  // db is not below prod, so produser does not reach it and the value of all applies.
  EXPECT_EQ(db[0].get_user(), "alluser");
  EXPECT_EQ(db[0].get_port(), 2201);
  // A host written before the first section lands in ungrouped.
  std::vector<Host> lonely = hosts_of(holder, "ungrouped");
  ASSERT_EQ(lonely.size(), 1u);
  EXPECT_EQ(lonely[0].get_port(), 22);  // ssh_port=0 means the default
  EXPECT_EQ(lonely[0].get_user(), "solo");
}

TEST_F(Inventory, LateDeclarationsAndSectionForms) {
  // Named as a child, given variables, then declared: it stays the child.
  NodeHolder named_first = parse("[prod:children]\nweb\n[web:vars]\nssh_user=w\n[web]\nweb01\n");
  EXPECT_EQ(named_first.get_group("web")->parent_groups, (std::vector<std::string>{"prod"}));

  // Here web gets variables before it becomes a child, and prod becomes a child after it has
  // children itself. The singular [web:host] is accepted as a host section, and an empty [top]
  // counts as declared.
  NodeHolder holder = parse(
      "[web:vars]\nssh_user=w\n"
      "[prod:children]\nweb\n"
      "[web:host]\nweb01\n"
      "[top:children]\nprod\n"
      "[top]\n");
  // Comparing the whole list also proves that all does not remain as a second parent.
  EXPECT_EQ(holder.get_group("web")->parent_groups, (std::vector<std::string>{"prod"}));
  EXPECT_EQ(holder.get_group("prod")->parent_groups, (std::vector<std::string>{"top"}));
  EXPECT_EQ(holder.get_group("top")->parent_groups, (std::vector<std::string>{"all"}));
  EXPECT_EQ(holder.get_group("web")->hosts, (std::vector<std::string>{"web01"}));
}

TEST_F(Inventory, PasswordsAreDecryptedOnHostsAndGroups) {
  // web01 has no password of its own and takes the group's; web02 carries a quoted one on its host
  // line. Both the vars path and the host line path must therefore decrypt.
  std::string cipher = encrypt("s3cret pass");
  NodeHolder holder = parse("[web:vars]\nssh_pass=" + cipher + "\n[web]\nweb01 ssh_user=a\nweb02 ssh_pass='" +
                            encrypt("other") + "'\n");
  std::vector<Host> web = hosts_of(holder, "web");
  ASSERT_EQ(web.size(), 2u);
  EXPECT_EQ(web[0].get_pass(), "s3cret pass");
  EXPECT_EQ(web[1].get_pass(), "other");
}

TEST(HostText, ValidAndInvalidForms) {
  struct Case {
    const char* text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"10.0.0.5", true},       {"010.0.0.5", true},        {"10.0.0.256", true},   {"10.0.[1:9].5", true},
      {"fe80::1", true},        {"::1", true},              {"2001:db8::ff00:42:8329", true},
      {"::ffff:10.0.0.1", true}, {"fe80::[a:f]", true},     {"web01", true},        {"Web-01.example", true},
      {"db[a:c].example", true}, {"über.example", true},    {"bad_", false},        {"-web", false},
      {"web-", false},           {"fe80::1zzz", false},     {"a..b", false},        {"x;touch", false},
      {"$(id)", false},          {"web 01", false},         {"", false},            {"1:2:3:4:5:6:7:8:9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_host_text(c.text), c.valid) << c.text;

  // A port is split off only where the colon is unambiguous. Brackets around a whole IPv6 address
  // are removed, range brackets stay, and neither the colon in [1:3] nor those of a bare fe80::1
  // start a port. The explicit optional type lets both pairs compare.
  EXPECT_EQ(split_host_port("10.0.0.5:2222"), std::make_pair(std::string("10.0.0.5"), std::optional<std::string>("2222")));
  EXPECT_EQ(split_host_port("[fe80::1]:2222"), std::make_pair(std::string("fe80::1"), std::optional<std::string>("2222")));
  EXPECT_EQ(split_host_port("web[1:3]:22"), std::make_pair(std::string("web[1:3]"), std::optional<std::string>("22")));
  EXPECT_EQ(split_host_port("fe80::1"), std::make_pair(std::string("fe80::1"), std::optional<std::string>()));
  EXPECT_EQ(split_host_port("web[1:3]"), std::make_pair(std::string("web[1:3]"), std::optional<std::string>()));
}

// A range names the hosts it stands for.
TEST(HostText, RangesExpand) {
  using Hosts = std::vector<std::string>;
  EXPECT_EQ(expand_host_ranges("web01.example"), Hosts{"web01.example"});
  // The width of the start value is kept, so 8 and 9 are padded to match 10. The extra parentheses
  // around the list stop the macro from splitting it at its commas.
  EXPECT_EQ(expand_host_ranges("web[08:10].example"), (Hosts{"web08.example", "web09.example", "web10.example"}));
  // The third number is the step: 1, 5, 9, and the next, 13, is past the end.
  EXPECT_EQ(expand_host_ranges("web[1:10:4]"), (Hosts{"web1", "web5", "web9"}));
  // With several ranges the leftmost changes slowest.
  EXPECT_EQ(expand_host_ranges("db[a:c]-[1:2]"), (Hosts{"dba-1", "dba-2", "dbb-1", "dbb-2", "dbc-1", "dbc-2"}));
  EXPECT_EQ(expand_host_ranges("10.0.[1:2].5"), (Hosts{"10.0.1.5", "10.0.2.5"}));
  // In an IPv6 address the range counts in hexadecimal, so a follows 9.
  EXPECT_EQ(expand_host_ranges("fe80::[9:b]"), (Hosts{"fe80::9", "fe80::a", "fe80::b"}));
  // The cases are a backwards range, a step of zero, 100,000 names from one range, and 100 times
  // 100 = 10,000 names from two. Sizes multiply, so the limit has to cover the product.
  for (const char* bad : {"web[3:1]", "web[1:3:0]", "web[0:99999]", "web[0:99][0:99]"})
    EXPECT_THROW(expand_host_ranges(bad), std::invalid_argument) << bad;
}

TEST(HostLine, SplitsLikeAShell) {
  using Words = std::vector<std::string>;
  EXPECT_EQ(split_host_line("web01 a=1  b='x y'"), (Words{"web01", "a=1", "b=x y"}));
  // Inside double quotes a backslash escapes a quote or another backslash, but \n stays as two
  // characters. Outside quotes, a backslash keeps the space in the word.
  EXPECT_EQ(split_host_line(R"(web01 a="q \" \\ \n" b=c\ d)"), (Words{"web01", R"(a=q " \ \n)", "b=c d"}));
  // Unlike in a shell, an unquoted # starts a comment even in the middle of a word, so c=d is
  // dropped.
  EXPECT_EQ(split_host_line("web01 a=b#comment c=d"), (Words{"web01", "a=b"}));
  EXPECT_EQ(split_host_line("web01 a='#kept'"), (Words{"web01", "a=#kept"}));
  // An unclosed quote gives an empty result instead of a partial word list, which the parser
  // reports as an invalid host definition.
  EXPECT_FALSE(split_host_line("web01 a=\"open"));
  EXPECT_FALSE(split_host_line("web01 a='open"));
  EXPECT_EQ(interpret_value("'quoted'"), "quoted");
  // Here \t does become a tab, unlike the \n that split_host_line() leaves alone.
  EXPECT_EQ(interpret_value("\"a\\tb\""), "a\tb");
  EXPECT_EQ(interpret_value("1_000"), "1000");
  // Leading zeros keep the value as text, while 1_000 above is read as a number.
  EXPECT_EQ(interpret_value("007"), "007");
  // The quotes do not enclose the whole value, so nothing is stripped.
  EXPECT_EQ(interpret_value("'a' # c"), "'a' # c");
}

TEST(HostCheck, UserAndAWayToLogIn) {
  // An agent running on the developer's machine would count as a way to log in and make the
  // "ssh_pass cannot be empty." rows pass validation.
  test::EnvGuard agent("SSH_AUTH_SOCK", std::nullopt);
  struct Case {
    std::vector<std::pair<std::string, std::string>> vars;
    const char* message;  // empty: valid
  };
  // The user is checked first: with nothing set, only the user is reported. A present but empty
  // value counts as missing.
  const std::vector<Case> cases = {
      {{}, "ssh_user cannot be empty."},
      {{{"ssh_user", ""}, {"ssh_pass", "x"}}, "ssh_user cannot be empty."},
      {{{"ssh_user", "u"}}, "ssh_pass cannot be empty."},
      {{{"ssh_user", "u"}, {"ssh_pass", ""}}, "ssh_pass cannot be empty."},
      {{{"ssh_user", "u"}, {"ssh_pass", "x"}}, ""},
      {{{"ssh_user", "u"}, {"ssh_private_key_file", "/k"}}, ""},
  };
  for (const auto& c : cases) {
    Host host("h");
    for (const auto& [k, v] : c.vars) host.vars.set(k, v);
    // Stays empty when validate() does not throw, which is how a row with an empty message means
    // valid.
    std::string got;
    try {
      host.validate();
    } catch (const KavrinMultiError& e) {
      got = e.msg();
    }
    EXPECT_EQ(got, c.message);
  }
  Host host("h");
  host.vars.set("ssh_user", "u");
  // Nothing creates a socket at this path: having the variable set is enough for validate() to
  // accept a host without password or key.
  agent.set("/tmp/agent.sock");
  EXPECT_NO_THROW(host.validate());  // the agent is asked
}

// Each word reaches a real shell unchanged, whatever it holds.
TEST(ShellQuote, WordsReachTheShellUnchanged) {
  const test::ScratchDir scratch("kavrin_quote");
  // Some words try to create this file. It exists afterwards only if a shell ran part of a word as
  // a command.
  const fs::path marker = scratch.path() / "pwned";
  const std::vector<std::string> words = {
      "plain/path-1.0_x", "", "x;touch " + marker.string(), "$(touch " + marker.string() + ")",
      "`touch " + marker.string() + "`", "it's", "a b\tc", "line\nbreak", "\"dq\"", "back\\slash", "*", "~root",
      "a'\"'b",
  };
  for (const auto& word : words) {
    std::string quoted = shell_quote(word);
    // The command is parsed by sh as a remote shell would parse it. The %s format prints the word
    // without a newline and without interpreting backslashes, so the output can be compared byte
    // for byte.
    ProcessResult result = run_process({"/bin/sh", "-c", "printf '%s' " + quoted});
    EXPECT_EQ(result.out, word) << quoted;
  }
  // Words made only of harmless characters stay unquoted; others are put in single quotes.
  EXPECT_EQ(shell_quote("/home/u/_kavrin_10.0.0.1/velora"), "/home/u/_kavrin_10.0.0.1/velora");
  EXPECT_EQ(shell_quote("a b"), "'a b'");
  EXPECT_FALSE(fs::exists(marker));
}

// The pool refuses a group that is too large or unknown before any contact;
// twenty hosts are allowed and each gets its task.
TEST_F(Inventory, PoolLimitsAndUnknownGroups) {
  // Without an agent, password or key every host fails its own validation, so the pool can run
  // without a login.
  test::EnvGuard agent("SSH_AUTH_SOCK", std::nullopt);
  // The count is part of the file name, so each pool reads its own inventory. The .invalid domain
  // is reserved and never resolves, so no real machine is reached.
  auto inventory = [&](int count) {
    std::string text = "[web]\n";
    for (int i = 0; i < count; ++i) text += "web" + std::to_string(i) + ".invalid ssh_user=u\n";
    return scratch_.write("nodes" + std::to_string(count) + ".conf", text);
  };
  const test::ScratchDir report("kavrin_pool");
  CommandLine::reset();
  // The group to scan is static state shared by the pools, so it must be set before each run.
  CommandLine::multi_node = "web";

  WorkerProcess too_many(report.path().string(), "10.0.0.1", inventory(21));
  try {
    too_many.run();
    // ADD_FAILURE records the failure but lets the rest of the test go on, which FAIL would end
    // here.
    ADD_FAILURE() << "21 hosts were accepted";
  } catch (const KavrinError& e) {
    EXPECT_EQ(e.msg(), "A maximum of 20 remote servers can be scanned at the same time.");
  }
  // The limit is checked before tasks are made, so a refused group leaves none behind.
  EXPECT_TRUE(too_many.tasks().empty());

  WorkerProcess twenty(report.path().string(), "10.0.0.1", inventory(20));
  twenty.run();
  // The results may be read only after waiting, since run() can return while tasks are still
  // working.
  twenty.wait_done();
  ASSERT_EQ(twenty.tasks().size(), 20u);
  for (const auto& [name, task] : twenty.tasks()) {
    EXPECT_FALSE(task->success) << name;
    // Must be an ASSERT, as the next line dereferences the error.
    ASSERT_TRUE(task->error) << name;
    EXPECT_EQ(task->error->msg(), "ssh_pass cannot be empty.");
    // The task stopped at validation, before it got as far as creating an upload directory on the
    // host.
    EXPECT_FALSE(task->has_create_upload_path);
  }

  CommandLine::multi_node = "nosuch";
  WorkerProcess unknown(report.path().string(), "10.0.0.1", inventory(1));
  try {
    unknown.run();
    ADD_FAILURE() << "an unknown group was accepted";
  } catch (const KavrinError& e) {
    EXPECT_EQ(e.msg(), "The group [nosuch] does not exist.");
  }
  // Clears the static options so that tests running later in the same process do not inherit the
  // group name.
  CommandLine::reset();
}

}  // namespace
}  // namespace kavrin
