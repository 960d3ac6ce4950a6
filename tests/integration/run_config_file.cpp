// The configuration file: file checks, grammar, value checks and the merge
// with the command line.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include "package_runner.h"

namespace kavrin::test {
namespace {

namespace fs = std::filesystem;

// Runs the packaged program with configuration files written for the purpose and compares exit
// status, error output and the option summary. The cases go from the file itself (missing,
// unreadable, wrong suffix, empty) to its grammar, its values, the merge with command line options
// and the database entries. A test writes a file into its own temporary folder, passes it with -cf
// and, where the run succeeds, reads the merged options back through the summary line. The package
// is shared between tests, so a test that damages it has to work on a copy.
class ConfigFile : public PackageTest {
 protected:
  TempDir work;

  // Built from the package under test, because the summary prints the template as a full path. The
  // stmt summaries below expect it after -t, while the sbom ones have no -t.
  std::string tmpl() const { return (package->scanner_dir() / "template" / "stmt_template_default.csv").string(); }
};

// Text quoted in the messages only; no test here opens this path.
const std::string hint = "./resources/kavrin_default.conf";

TEST_F(ConfigFile, FileChecks) {
  fs::path folder = work.mkdir("folder.conf");
  fs::path txt = work.write("settings.txt", "[stmt]\n");
  fs::path empty = work.write("empty.conf", "");
  // Mode 0200 lets the owner write but not read. Root would read the file regardless, so this case
  // runs as user 65534.
  fs::path unreadable = work.write("unreadable.conf", "[stmt]\n", 0200);
  // User 65534 must be able to enter the folder, or the folder's mode rather than the file's would
  // decide the result.
  fs::permissions(work.path(), fs::perms::all);
  struct Case {
    std::string path;
    std::string line;
    bool as_nobody = false;
  };
  // A path breaks one rule only, so the message shows which check fired: folder.conf and
  // empty.conf have the right suffix, and settings.txt is readable and has content.
  const std::vector<Case> cases = {
      {"/nonexistent.conf", "[ERROR] Config: /nonexistent.conf does not exist."},
      {folder.string(), "[ERROR] Config: " + folder.string() + " is not a file."},
      // Only read, so writable is not asked for.
      {unreadable.string(), "[ERROR] Config: " + unreadable.string() + " cannot be read.", true},
      {txt.string(), "[ERROR] Config: The suffix of " + txt.string() + " is invalid. Use .conf as the suffix."},
      {empty.string(), "[ERROR] Config: " + empty.string() +
                           " is empty. Enter the content based on the template " + hint + " and try again."},
  };
  for (const auto& c : cases) {
    RunOptions options;
    if (c.as_nobody) options.as_user = 65534;
    RunResult r = package->kavrin({"-cf", c.path}, options);
    EXPECT_EQ(r.status, 1) << c.line;
    // The whole error output is compared, so a second message or a line of log would fail the case
    // too.
    EXPECT_EQ(r.err, c.line + "\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(ConfigFile, ContentErrors) {
  // An absolute path that exists. In the case that adds a second folder named data, only the
  // relative one may be blamed.
  std::string w = work.path().string();
  struct Case {
    std::string content;
    std::string line;
  };
  const std::string param = "[ERROR] Configuration file content: ";
  const std::vector<Case> cases = {
      {"[stmt]\nformat=html\n\xc3\x28\n",
       "[ERROR] The configuration file has an incorrect encoding format. Please use UTF-8."},
      {"# comment\noutput=/tmp\n[stmt]\n",
       "[ERROR] The configuration file format is incorrect. Enter a command (ex. [stmt]) and then enter other command "
       "line parameters."},
      {"[stmt]\n\njust words\n", "[ERROR] Line 3 in the configuration file is invalid. Enter the content in the "
                                  "correct format based on the template " + hint + "."},
      {"[stmt]\r\noutput=/a=b\r\n", "[ERROR] Line 2 in the configuration file is invalid. Enter the content in the "
                                     "correct format based on the template " + hint + "."},
      {"[stmt]\nmulti-node=g1\n",
       param + "\"multi-node=g1\" is not a command line parameter. Enter 'kavrin -h' to view the help information."},
      {"[stmt]\noutput = /tmp\n",
       param + "\"output = /tmp\" is not a command line parameter. Enter 'kavrin -h' to view the help information."},
      {"[stmt]\noutput=\n", param + "\"output=\" is invalid. Please enter the parameter value."},
      {"[stmt]\nmulti_node=\n", param + "\"multi_node=\" is invalid. Please enter the parameter value."},
      {"[stmt]\ndirectory=\n", param + "\"directories=[]\" is invalid. Please enter the parameter value."},
      {"[stmt]\ndirectory=" + w + " data\n", param + "\"directories=data\" is invalid. Enter an absolute path."},
      {"[stmt]\ntemplate=t.csv\n", param + "\"template=t.csv\" is invalid. Enter an absolute path."},
      {"[stmt]\nlog-level=4\n", param + "\"log_level=4\" is invalid. Select a value from ['0', '1', '2', '3']"},
      {"[stmt]\nformat=html xml\n",
       param + "\"format=['html', 'xml']\" is invalid. Select a value from ['html', 'json', 'cyclonedx']"},
      {"[stmt]\nexclude-fields=path\n",
       param + "\"exclude_fields=['path']\" is invalid. Select a value from ['version', 'checkOutPath']"},
      {"[scan]\n", param + "\"command=scan\" is invalid. Select a value from ['stmt', 'sbom', 'fleet']"},
      {"[sbom]\njobs=0\n", param + "\"jobs=0\" is invalid. Enter a whole number from 1 to 256."},
      {"[sbom]\njobs=two\n", param + "\"jobs=two\" is invalid. Enter a whole number from 1 to 256."},
      {"[sbom]\njobs=-2\n", param + "\"jobs=-2\" is invalid. Enter a whole number from 1 to 256."},
  };
  int n = 0;
  for (const auto& c : cases) {
    fs::path conf = work.write("c" + std::to_string(n++) + ".conf", c.content);
    // Nothing on the command line: every file value is checked.
    RunResult r = package->kavrin({"-cf", conf.string()});
    EXPECT_EQ(r.status, 1) << c.content;
    // The files leave out required-looking options such as the output folder, yet the content
    // error must be the only line printed.
    EXPECT_EQ(r.err, c.line + "\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(ConfigFile, AReadOnlyFileOfAnotherOwnerIsEnough) {
  // As for a package root installed: the file belongs to root, 0444. The
  // folder check that follows shows the file was read and accepted.
  fs::permissions(work.path(), fs::perms::all);
  fs::path conf = work.write("readonly.conf", "[stmt]\ndirectory=/nonexistent-kavrin\n", 0444);
  // The output folder exists and is open to everyone, so the missing scan folder is the only thing
  // left to complain about.
  RunResult r = package->kavrin({"-cf", conf.string(), "-o", work.path().string()}, {.as_user = 65534});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "[ERROR] Directory: /nonexistent-kavrin does not exist.\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(ConfigFile, LeadingByteOrderMarkIsNoContent) {
  std::string w = work.path().string();
  const std::string body = "[sbom]\ndirectory=" + w + "\noutput=" + w + "\n";
  struct Case {
    const char* what;
    std::string content;
    int status;
    std::string first_line;  // of the output, or empty to skip
  };
  // In the last case the literal is split after the mark because a hex escape takes in as many hex
  // digits as follow: written together, the d of directory would be read as part of \xBF.
  const std::vector<Case> cases = {
      {"mark before the header", "\xEF\xBB\xBF" + body, 0, ""},
      {"mark and CRLF line ends", "\xEF\xBB\xBF[sbom]\r\ndirectory=" + w + "\r\noutput=" + w + "\r\n", 0, ""},
      // Only a leading mark is dropped; one inside a line is content.
      {"mark on the second line", "[sbom]\n\xEF\xBB\xBF" "directory=" + w + "\n", 1,
       "[ERROR] Configuration file content: \"\xEF\xBB\xBF" "directory=" + w +
           "\" is not a command line parameter. Enter 'kavrin -h' to view the help information."},
  };
  int n = 0;
  for (const auto& c : cases) {
    fs::path conf = work.write("bom" + std::to_string(n++) + ".conf", c.content);
    // The counter has already moved on, so bom0.conf goes with bom_out1. The folder given with -o
    // replaces the output line of the file.
    fs::path output = work.mkdir("bom_out" + std::to_string(n));
    RunResult r = package->kavrin({"-cf", conf.string(), "-o", output.string()});
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
    if (c.status == 0) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // The -c and -d values come from the file alone, which proves that its first lines were
      // understood despite the mark.
      EXPECT_EQ(summary_of(r).rfind("-c sbom -cf " + conf.string() + " -d " + w, 0), 0u) << c.what << "\n" << r.err;
    } else {
      // Stops the test here when there is no error line, since the next line reads the first one.
      ASSERT_FALSE(r.err_lines().empty()) << c.what;
      EXPECT_EQ(r.err_lines()[0], c.first_line) << c.what;
    }
  }
}

TEST_F(ConfigFile, MergeWithTheCommandLine) {
  // The blank in the name makes quotes necessary in the file. Without them the value would split
  // into two folders.
  fs::path a = work.mkdir("A B");
  fs::path c = work.mkdir("C");
  fs::path src = work.mkdir("src");
  std::string w = work.path().string();
  struct Case {
    std::string content;
    std::vector<std::string> words;
    std::string summary_without_cf;  // the summary with "-cf <file>" taken out
  };
  // In the first case a [stmt] section that counted would show in the command or leave json as the
  // only format; instead the default html json appears. In the second, -c and -d beat [sbom] and
  // folder C, while output and log level 0 still come from the file. The config key in the last
  // case does not replace the file given with -cf.
  const std::vector<Case> cases = {
      // Only the first section counts.
      {"[sbom]\ndirectory=" + w + "\noutput=" + w + "\n[stmt]\nformat=json\n", {}, "-c sbom -d " + w + " -o " + w +
                                                                                      " -f html json -l 1"},
      // The command line wins, the file fills the rest.
      {"[sbom]\ndirectory=" + c.string() + "\noutput=" + w + "\nlog-level=0\n", {"-c", "stmt", "-d", w},
       "-c stmt -d " + w + " -o " + w + " -t " + tmpl() + " -l 0"},
      // Quoted folders with blanks, a repeated key keeping its last value.
      {"[sbom]\ndirectory=/x\ndirectory='" + a.string() + "' '" + c.string() + "'\noutput=" + w +
           "\nformat=json\nexclude_fields=version checkOutPath\n",
       {}, "-c sbom -d " + a.string() + " " + c.string() + " -o " + w + " -f json -e version checkOutPath -l 1"},
      // Only comments: nothing set, the defaults apply; a relative source is fine.
      {"# nothing here\n\n   # indented comment\n", {"-d", w, "-o", w, "-src", "src"},
       "-c stmt -d " + w + " -o " + w + " -t " + tmpl() + " -l 1 -src " + src.string()},
      {"[stmt]\nsource=src\ndirectory=" + w + "\noutput=" + w + "\nconfig=/ignored.conf\n", {},
       "-c stmt -d " + w + " -o " + w + " -t " + tmpl() + " -l 1 -src " + src.string()},
  };
  int n = 0;
  for (const auto& k : cases) {
    fs::path conf = work.write("m" + std::to_string(n++) + ".conf", k.content);
    std::vector<std::string> words = {"-cf", conf.string()};
    words.insert(words.end(), k.words.begin(), k.words.end());
    // The working directory is set because the relative source src must come out as the src folder
    // made above, whether it was given in the file or on the command line.
    RunResult r = package->kavrin(words, {.cwd = work.path()});
    ASSERT_EQ(r.status, 0) << k.content << r.err;
    std::string summary = summary_of(r);
    std::string cf = " -cf " + conf.string();
    auto at = summary.find(cf);
    ASSERT_NE(at, std::string::npos) << k.content << r.err;
    // The removed piece starts with its own blank, so one separator stays: "-c sbom -cf x.conf -d
    // /w" becomes "-c sbom -d /w".
    EXPECT_EQ(summary.erase(at, cf.size()), k.summary_without_cf);
  }
}

TEST_F(ConfigFile, DatabaseSpecification) {
  std::string w = work.path().string();
  // The two blanks before "is" are intended: the masked value ends in a blank, as the end of the
  // summary checked below does too.
  const std::string wrong =
      "[ERROR] The database configuration root@localhost:3306 encr-passwd:******  is wrong and should be: "
      "user@host:port:databaseType encr-passwd:*****. Database information will not be collected.";
  // The entry lacks the database type after the port, so it is refused for its format.
  fs::path bad = work.write("bad.conf", "[stmt]\ndb-config=root@localhost:3306 encr-passwd:c2VjcmV0==\n");
  RunResult r = package->kavrin({"-cf", bad.string(), "-d", w, "-o", w});
  // A wrong database entry costs only the database information; the scan itself goes on and
  // succeeds.
  EXPECT_EQ(r.status, 0);
  ASSERT_FALSE(r.err_lines().empty());
  EXPECT_EQ(r.err_lines()[0], wrong);
  // The password must stay hidden even though the entry was refused and is quoted in the error.
  EXPECT_EQ(r.out.find("c2VjcmV0"), std::string::npos);
  EXPECT_EQ(r.err.find("c2VjcmV0"), std::string::npos);
  EXPECT_TRUE(summary_of(r).ends_with("-db root@localhost:3306 encr-passwd:****** ")) << summary_of(r);
}

// The lines printed while the options are checked, before logging starts,
// without the one-time notice of a new key store.
std::vector<std::string> validation_lines(const RunResult& r) {
  std::vector<std::string> lines;
  for (const auto& line : r.err_lines()) {
    // A bracket followed by a digit marks the first log line, whereas [ERROR] and [WARN] have a
    // letter there and are kept. The size test protects the access to the second character, and
    // the cast is needed because isdigit is undefined for negative char values.
    if (line.size() > 1 && line[0] == '[' && std::isdigit(static_cast<unsigned char>(line[1]))) break;
    if (line != "Initializing the working key... Please wait.") lines.push_back(line);
  }
  return lines;
}

TEST_F(ConfigFile, DatabaseSpecificationDecryptsItsPasswords) {
  const std::string password = "Config-File-Pa55";
  const Encipherment e = encipher(*package, password);
  // Without an encrypted text the cases below would have nothing to decrypt, so the output of the
  // enciphering run is shown instead.
  ASSERT_FALSE(e.text.empty()) << e.run.out << e.run.err;
  const std::string text = e.text;
  // Still Base64, but no longer what the key store sealed.
  std::string altered = text;
  // Swapping in A or B always gives a different character and keeps the length and alphabet valid.
  // The failure therefore comes from decryption, not from decoding.
  altered[20] = altered[20] == 'A' ? 'B' : 'A';

  const std::string warn =
      "[WARN] All database connection information format is incorrect, database information collection will be "
      "ignored";
  // Decryption failures are told apart from format errors.
  const std::string warn_decrypt =
      "[WARN] All database connection information has a password that cannot be decrypted, database information "
      "collection will be ignored";
  // The closing warning depends on why entries failed: format only, decryption only, or, as here,
  // both.
  const std::string warn_mixed =
      "[WARN] All database connection information format is incorrect or its password cannot be decrypted, "
      "database information collection will be ignored";
  // Names the connection word but not the password, so the expected text itself shows that the
  // secret is left out.
  auto decrypt_failure = [](const std::string& reason, const std::string& desc) {
    return "[ERROR] " + reason + " of " + desc +
           " and the corresponding database information will not be collected. You can use './velora kavrin -ec' "
           "to generate the correct encrypted password.";
  };
  struct Case {
    const char* what;
    std::string value;
    std::vector<std::string> lines;
  };
  // A closing warning is expected only when no entry is usable: "one good of two" has its error
  // line but no warning. Dropping the first character of the text spoils its Base64 length, which
  // gives the format reason instead of error code 16. An empty password is accepted without any
  // message.
  const std::vector<Case> cases = {
      {"decrypted", "u@127.0.0.1:1:mysql encr-passwd:" + text, {}},
      {"empty password", "u@127.0.0.1:1:mysql encr-passwd:", {}},
      {"two entries", "u@127.0.0.1:1:mysql encr-passwd:" + text + " v@127.0.0.1:2:mysql encr-passwd:" + text, {}},
      {"malformed connection word, then a good pair",
       "u@h:x:mysql encr-passwd:" + text + " v@127.0.0.1:2:mysql encr-passwd:" + text,
       {"[ERROR] The format of u@h:x:mysql is incorrect and the corresponding data information will no longer be "
        "collected."}},
      // A password word in any other form is hidden all the same.
      {"password word without a colon",
       "u@127.0.0.1:1:mysql encr-passwd:" + text + " v@127.0.0.1:2:mysql nocolon",
       {"[ERROR] The password description ****** is wrong and should be: encr-passwd:*****. Database information "
        "will not be collected for it."}},
      {"password word with another name",
       "u@127.0.0.1:1:mysql encr-passwd:" + text + " v@127.0.0.1:2:mysql passwd:",
       {"[ERROR] The password configuration format ****** is wrong. It should be: encr-passwd. Database "
        "information will not be collected."}},
      {"not Base64", "u@127.0.0.1:1:mysql encr-passwd:" + text.substr(1),
       {decrypt_failure("Incorrect password encryption format", "u@127.0.0.1:1:mysql"), warn_decrypt}},
      {"altered cipher", "u@127.0.0.1:1:mysql encr-passwd:" + altered,
       {decrypt_failure("Failed to decrypt the password. Error code: [16].", "u@127.0.0.1:1:mysql"), warn_decrypt}},
      {"only a malformed connection word", "u@h:x:mysql encr-passwd:" + text,
       {"[ERROR] The format of u@h:x:mysql is incorrect and the corresponding data information will no longer be "
        "collected.",
        warn}},
      {"one malformed, one undecryptable",
       "u@h:x:mysql encr-passwd:" + text + " v@127.0.0.1:2:mysql encr-passwd:" + altered,
       {"[ERROR] The format of u@h:x:mysql is incorrect and the corresponding data information will no longer be "
        "collected.",
        decrypt_failure("Failed to decrypt the password. Error code: [16].", "v@127.0.0.1:2:mysql"), warn_mixed}},
      {"one good of two", "u@127.0.0.1:1:mysql encr-passwd:" + altered + " v@127.0.0.1:2:mysql encr-passwd:" + text,
       {decrypt_failure("Failed to decrypt the password. Error code: [16].", "u@127.0.0.1:1:mysql")}},
  };
  // Kept apart from the output folders, so that no run scans the reports of earlier ones.
  fs::path scanned = work.mkdir("scanned");
  int run = 0;
  for (const auto& c : cases) {
    // The same file is overwritten for each case, which works because the runs follow one another.
    fs::path conf = work.write("db.conf", "[stmt]\ndb-config=" + c.value + "\n");
    // Runs within one second would share a report folder name.
    fs::path output = work.mkdir("output" + std::to_string(++run));
    RunResult r = package->kavrin({"-cf", conf.string(), "-d", scanned.string(), "-o", output.string()});
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.out << r.err;
    // An empty expected list is a check as well: a good entry must pass without any message.
    EXPECT_EQ(validation_lines(r), c.lines) << c.what;
    // Covers the plain password as well as both encrypted forms, in both output streams.
    for (const std::string& secret : {password, text, altered}) {
      EXPECT_EQ(r.out.find(secret), std::string::npos) << c.what;
      EXPECT_EQ(r.err.find(secret), std::string::npos) << c.what;
    }
  }
}

TEST_F(ConfigFile, DatabaseSpecificationWithoutKeyStoreStopsTheRun) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing. They only return the
    // path; the deletion itself happens in the loop.
    fs::path (*remove)(const PackageCopy&);  // returns what it removed
    std::string out;                          // "{}": the removed path
  };
  const std::vector<Case> cases = {
      {"library missing",
       [](const PackageCopy& p) { return p.scanner_dir() / "lib" / "tresor_link.so"; },
       "[Errno 2] No such file or directory: '{}'"},
      {"store folder missing", [](const PackageCopy& p) { return p.scanner_dir() / "store"; },
       "The store folder does not exist."},
  };
  std::string w = work.path().string();
  // All four parts of the connection and a password are present, so the run is not turned away for
  // its format before it needs the key store.
  fs::path conf = work.write("good.conf", "[stmt]\ndb-config=root@dbhost:3306:mysql encr-passwd:c2VjcmV0\n");
  for (const auto& c : cases) {
    // A fresh copy for each case, since deleting from the shared package would break the other
    // tests and the second case would inherit the damage of the first.
    PackageCopy copy;
    fs::path removed = c.remove(copy);
    // A count of zero means the path was not there, and the case would then run against an intact
    // package.
    ASSERT_GT(fs::remove_all(removed), 0u) << c.what;
    RunResult r = copy.kavrin({"-cf", conf.string(), "-d", w, "-o", w});
    EXPECT_EQ(r.status, 1) << c.what;
    std::string expected = c.out;
    // The path is known only once the copy exists, so it is filled in here. The message without a
    // placeholder is left as it is.
    if (auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, removed.string());
    EXPECT_EQ(r.err, expected + "\n") << c.what;
    // Unlike a wrong entry or password, a missing key store ends the run with status 1 before
    // anything is written to standard output.
    EXPECT_EQ(r.out, "") << c.what;
  }
}

}  // namespace
}  // namespace kavrin::test
