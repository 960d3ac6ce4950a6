// Option checks with their exact messages, defaults, directory
// normalisation, database words and the command-line summary.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "package_runner.h"

namespace kavrin::test {
namespace {

namespace fs = std::filesystem;

// Runs the packaged scanner with chosen command-line words and compares its exit status and exact
// text with what is expected. The table-driven tests pair the words, or a template's content, with
// the expected error line or summary and start one run per row. Refused options must end with
// status 1 and a single line on standard error, while accepted ones are judged by the summary line
// that shows the options after defaults and normalisation. Paths are built in a temporary folder
// that belongs to the running test, so the expected texts are put together at run time.
class CommandLineChecks : public PackageTest {
 protected:
  TempDir work;

  // Expected after -cf in the summaries even though those cases pass no -cf, because the summary
  // prints the default that was filled in.
  std::string conf() const { return (package->scanner_dir() / "resources" / "kavrin_default.conf").string(); }
};

TEST_F(CommandLineChecks, InvalidValuesPrintTheirErrorAndEndWithStatusOne) {
  fs::path file = work.write("plain.txt", "x");
  fs::path folder = work.mkdir("folder");
  // Mode 0700 shuts out other users and 0555 lets them read but not write. Both matter only to a
  // run under another user id, since root is not held back by mode bits.
  fs::path secret = work.mkdir("secret", 0700);
  fs::path readonly = work.mkdir("readonly", 0555);
  fs::path tmpl_unreadable = work.write("unreadable.csv", "a\n${ip}\n", 0200);
  std::string w = work.path().string();
  // The run as another user must get through this folder, and the unreadable template case also
  // uses it as -d and -o. Without full access that case would stop at an earlier check and never
  // reach the template.
  fs::permissions(work.path(), fs::perms::all);
  struct Case {
    std::vector<std::string> words;
    std::string line;
    // Set for the cases whose outcome rests on permission bits.
    bool as_nobody = false;
  };
  // Each row keeps the options checked earlier valid, so the message comes from the one under
  // test. With several bad directories only the first is named: /nonexistent is reported and the
  // plain file after it is not. For jobs, 0 and 257 lie just outside 1 to 256, and 99999999999
  // does not fit a 32-bit integer yet must give the same message.
  const std::vector<Case> cases = {
      {{"-d", "/nonexistent/x"}, "[ERROR] Directory: /nonexistent/x does not exist."},
      {{"-d", w, file.string()}, "[ERROR] Directory: " + file.string() + " is not a folder."},
      {{"-d", w, "/nonexistent", file.string()}, "[ERROR] Directory: /nonexistent does not exist."},
      {{"-d", secret.string()}, "[ERROR] Directory: " + secret.string() + " cannot be read.", true},
      {{"-d", w, "-o", "/nonexistent"}, "[ERROR] Output: /nonexistent does not exist."},
      {{"-d", w, "-o", file.string()}, "[ERROR] Output: " + file.string() + " is not a folder."},
      {{"-d", w, "-o", readonly.string()}, "[ERROR] Output: " + readonly.string() + " cannot be read or written.", true},
      {{"-d", w, "-o", w, "-t", "/nonexistent.csv"}, "[ERROR] Template: /nonexistent.csv does not exist."},
      {{"-d", w, "-o", w, "-t", folder.string()}, "[ERROR] Template: " + folder.string() + " is not a file."},
      // Only read, so writable is not asked for.
      {{"-d", w, "-o", w, "-t", tmpl_unreadable.string()},
       "[ERROR] Template: " + tmpl_unreadable.string() + " cannot be read.", true},
      {{"-d", w, "-o", w, "-t", file.string()},
       "[ERROR] Template: The suffix of " + file.string() + " is invalid. Use .csv as the suffix."},
      {{"-d", w, "-o", w, "-src", "/nonexistent"}, "[ERROR] Directory: /nonexistent does not exist."},
      {{"-c", "sbom", "-d", w, "-j", "0"}, "[ERROR] Jobs: 0 is invalid. Enter a whole number from 1 to 256."},
      {{"-c", "sbom", "-d", w, "-j", "257"}, "[ERROR] Jobs: 257 is invalid. Enter a whole number from 1 to 256."},
      {{"-c", "sbom", "-d", w, "--jobs", "99999999999"},
       "[ERROR] Jobs: 99999999999 is invalid. Enter a whole number from 1 to 256."},
  };
  for (const auto& c : cases) {
    RunOptions options;
    std::vector<std::string> words = c.words;
    if (c.as_nobody) {
      // A configuration file of its own, which the other user may read.
      fs::path own_conf = work.path() / "nobody.conf";
      // Written by the first case that needs it and reused by the later ones.
      if (!fs::exists(own_conf)) work.write("nobody.conf", "[stmt]\n", 0666);
      words.insert(words.end(), {"-cf", own_conf.string()});
      options.as_user = 65534;
    }
    RunResult r = package->kavrin(words, options);
    EXPECT_EQ(r.status, 1) << c.line;
    // The whole stream is compared, so a second error or any log line beside the expected one
    // fails the case.
    EXPECT_EQ(r.err, c.line + "\n");  // a failure line, on standard error
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(CommandLineChecks, TemplateContentIsChecked) {
  std::string w = work.path().string();
  struct Case {
    std::string content;
    std::string line;  // empty: accepted
  };
  // Blanks inside the braces are ignored, so "${ cpu Cores}" is accepted, and so is an empty
  // value. An empty third line already counts as more than 2 lines. Three names over two values
  // give the same message as a missing value line. The long field has 131073 characters, one over
  // the limit of 131072.
  const std::vector<Case> cases = {
      {"a,b\n${cpuCores},\n", ""},
      {"a,b\n${ cpu Cores},${\tip }\n", ""},
      {"a,b\r\n,\r\n", ""},
      {"a,b\n${cpuCores},\n\n",
       "[ERROR] The template file cannot contain more than 2 lines. The format is incorrect. Modify the template and "
       "try again."},
      {"a\n${ip}\nb\n",
       "[ERROR] The template file cannot contain more than 2 lines. The format is incorrect. Modify the template and "
       "try again."},
      {"a,b\n",
       "[ERROR] The template file must contain 2 lines: the column names and, for each column, a value. The format is "
       "incorrect. Modify the template and try again."},
      {"a,b,c\n${ip},${hostName}\n",
       "[ERROR] The template file must contain 2 lines: the column names and, for each column, a value. The format is "
       "incorrect. Modify the template and try again."},
      {"a,b\n${ip},${cpu}\n",
       "[ERROR] Template file content: \"cpu\" is not an internal variable of searchable data. Modify the template "
       "and try again."},
      {"a,b\n${ip},cpuCores\n",
       "[ERROR] Template file content: \"cpuCores\" must be identified using ${}. Modify the template and try again."},
      {"a,b\n${ip},\"x, ${ip}\"\n",
       "[ERROR] Template file content: \"x, ${ip}\" must be identified using ${}. Modify the template and try again."},
      {"a,b\n\xff\xfe,\n", "[ERROR] The template file has an incorrect encoding format. Please use UTF-8."},
      // "{path}": the template's own path.
      {"a,b\n${ip}," + std::string(131073, 'x') + "\n",
       "[ERROR] Template: {path} cannot be read as CSV: field larger than field limit (131072). Modify the template "
       "and try again."},
  };
  int n = 0;
  for (const auto& c : cases) {
    fs::path tmpl = work.write("t" + std::to_string(n++) + ".csv", c.content);
    RunResult r = package->kavrin({"-d", w, "-o", w, "-t", tmpl.string()});
    if (c.line.empty()) {
      EXPECT_EQ(r.status, 0) << c.content << r.err;
      // An accepted template leads to a real run that may write other lines, so only the error
      // mark is ruled out here.
      EXPECT_EQ(r.err.find("[ERROR]"), std::string::npos) << r.err;
      EXPECT_EQ(r.out.find("[ERROR]"), std::string::npos) << r.out;
    } else {
      std::string line = c.line;
      // The path is known only once the template is written, so the 6 characters of the
      // placeholder are replaced here.
      if (auto at = line.find("{path}"); at != std::string::npos) line.replace(at, 6, tmpl.string());
      // Cut to 40 characters so that the oversized field does not flood the failure message.
      EXPECT_EQ(r.status, 1) << c.content.substr(0, 40);
      EXPECT_EQ(r.err, line + "\n");
      EXPECT_EQ(r.out, "");
    }
  }
}

TEST_F(CommandLineChecks, SummaryNormalisesDirectoriesAndKeepsTheOutputAsWritten) {
  fs::path opt = work.mkdir("opt");
  fs::path app = work.mkdir("opt/app");
  fs::path opt2 = work.mkdir("opt2");
  std::string w = work.path().string();
  struct Case {
    std::vector<std::string> words;
    std::string summary;
    int status = 0;
  };
  // In the first row opt/app lies below opt and "opt/" repeats it, so both vanish, while opt2
  // stays: sharing the leading letters does not make it a subfolder. The relative "out" is printed
  // as given. The second row shows sbom dropping -t, even with a missing file, and filling in
  // "html json". In the third, stmt drops -f and -e, and -src is reduced to opt in the same way.
  const std::vector<Case> cases = {
      {{"-d", opt.string(), app.string(), opt2.string(), opt.string() + "/", "-o", "out"},
       "-c stmt -cf " + conf() + " -d " + opt.string() + " " + opt2.string() + " -o out -t " +
           (package->scanner_dir() / "template" / "stmt_template_default.csv").string() + " -l 1"},
      {{"-c", "sbom", "-d", "opt/../opt2/.", "-o", w, "-t", "/nonexistent.csv", "-l", "0", "-e", "version"},
       "-c sbom -cf " + conf() + " -d " + opt2.string() + " -o " + w + " -f html json -e version -l 0"},
      {{"-d", opt.string(), "-o", w, "-f", "json", "-e", "checkOutPath", "-src", "opt/app", "opt", "-mn", "g1"},
       "-c stmt -cf " + conf() + " -d " + opt.string() + " -o " + w + " -t " +
           (package->scanner_dir() / "template" / "stmt_template_default.csv").string() + " -l 1 -mn g1 -src " +
           opt.string(),
       1},  // no node inventory in the package
  };
  // The relative -o of the first row resolves against the working folder of the run, and a missing
  // output folder would be refused.
  fs::create_directories(work.path() / "out");
  for (const auto& c : cases) {
    RunResult r = package->kavrin(c.words, {.cwd = work.path()});
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    // Compared for the failing row too: the summary is printed although that run ends with status
    // 1.
    EXPECT_EQ(summary_of(r), c.summary);
  }
}

TEST_F(CommandLineChecks, DatabaseWordsAreCheckedAndPasswordsMasked) {
  std::string w = work.path().string();
  RunResult r = package->kavrin({"-d", w, "-o", w, "-db", "root@127.0.0.1:3306:mysql", "admin@db.example:3306:mysql",
                                 "encr-passwd:S3cretValue==", "a@b@localhost:1:mysql"});
  // Malformed database words are reported but do not fail the run.
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = r.err_lines();
  const std::string tail =
      " is incorrect, and its database information will not be collected. The correct format is: "
      "user@host:port:dabataseType";
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[ERROR] The format of database connection information admin@db.example:3306:mysql" + tail);
  // The mask carries a trailing space of its own, so two spaces precede "is incorrect". The
  // summary shows the same double space after the masked word.
  EXPECT_EQ(lines[1], "[ERROR] The format of database connection information encr-passwd:****** " + tail);
  EXPECT_EQ(summary_of(r).substr(summary_of(r).find(" -db ")),
            " -db root@127.0.0.1:3306:mysql admin@db.example:3306:mysql encr-passwd:******  a@b@localhost:1:mysql");
  EXPECT_EQ(r.out.find("S3cretValue"), std::string::npos);
  EXPECT_EQ(r.err.find("S3cretValue"), std::string::npos);
  // The log files are a third place the password could reach, besides the two output streams.
  for (const auto& log : fs::directory_iterator(package->scanner_dir() / "logs"))
    EXPECT_EQ(read_file(log.path()).find("S3cretValue"), std::string::npos);
}

TEST_F(CommandLineChecks, SbomWarnsThatDatabasesAreIgnored) {
  std::string w = work.path().string();
  RunResult r = package->kavrin({"-c", "sbom", "-d", w, "-o", w, "-db", "root@127.0.0.1:3306:mysql"});
  ASSERT_EQ(r.status, 0);
  auto lines = r.err_lines();
  auto summary = std::find_if(lines.begin(), lines.end(),
                              [](const std::string& l) { return l.find("Start to execute the command") != l.npos; });
  ASSERT_NE(summary, lines.end());
  // The warning is expected directly after the summary line, so that next line must exist before
  // it is read.
  ASSERT_NE(summary + 1, lines.end());
  // Only the end of the line is compared, leaving room for whatever precedes the message.
  EXPECT_TRUE(summary[1].ends_with(
      "[WARNING] Database information collection is not supported in sbom mode, and the -db parameter will be "
      "ignored."))
      << r.err;
}

}  // namespace
}  // namespace kavrin::test
