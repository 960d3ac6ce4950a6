// Password encryption as the user meets it: "velora kavrin -ec" on a real
// terminal, and the encrypted text put to use in a configuration file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "package_runner.h"

namespace kavrin::test {
namespace {

namespace fs = std::filesystem;

const std::string prompt = "please enter the password(the password must contain a maximum of 32 characters):";
const std::string first_use = "Initializing the working key... Please wait.";

// Bytes that a padded Base64 text stands for; 0 for anything else.
std::size_t base64_size(const std::string& text) {
  if (text.empty() || text.size() % 4 != 0) return 0;
  std::size_t pad = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (c == '=' && i + 2 >= text.size()) {
      ++pad;
      continue;
    }
    if (!alpha || pad > 0) return 0;
  }
  return text.size() / 4 * 3 - pad;
}

// Output lines without the one-time notice of a new key store.
std::vector<std::string> without_first_use(const std::vector<std::string>& lines) {
  std::vector<std::string> kept;
  for (const auto& line : lines)
    if (line != first_use) kept.push_back(line);
  return kept;
}

class Encryption : public PackageTest {
 protected:
  TempDir work;
};

TEST_F(Encryption, PasswordIsReadWithoutEchoAndEncrypted) {
  PackageCopy copy;
  // A store left in the staged package by a manual run would hide the notice.
  for (const auto& entry : fs::directory_iterator(copy.scanner_dir() / "store")) fs::remove(entry.path());
  const std::string password = "Typed-On-The-Terminal-42";
  Encipherment e = encipher(copy, password);
  ASSERT_EQ(e.run.steps_done, 1u) << "no prompt with echo off; terminal: " << e.run.terminal;
  EXPECT_EQ(e.run.status, 0) << e.run.out << e.run.err;
  // The prompt is on the terminal; what was typed is not shown there.
  EXPECT_EQ(e.run.terminal.find(prompt), 0u) << e.run.terminal;
  EXPECT_EQ(e.run.terminal.find(password), std::string::npos) << e.run.terminal;
  // Standard output: the label and the text, the answer of the dialogue; the
  // one-time notice of the new key store is a message, on standard error.
  ASSERT_EQ(e.run.out_lines(), (std::vector<std::string>{"encrypted password:", e.text}));
  EXPECT_EQ(e.run.err_lines(), std::vector<std::string>{first_use});
  EXPECT_EQ(base64_size(e.text), password.size() + 80) << e.text;
  EXPECT_EQ(e.run.out.find(password), std::string::npos);
  EXPECT_EQ(e.run.err.find(password), std::string::npos);

  // The per-user key store, private to its owner.
  for (int half : {1, 2}) {
    fs::path file = copy.scanner_dir() / "store" / ("store" + std::to_string(half) + std::to_string(getuid()) + ".file");
    struct stat st {};
    ASSERT_EQ(lstat(file.c_str(), &st), 0) << file;
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u) << file;
    EXPECT_EQ(read_file(file).find(password), std::string::npos);
  }

  // Once the store exists there is no notice, and the same password gives
  // another text each time.
  Encipherment again = encipher(copy, password);
  EXPECT_EQ(again.run.status, 0);
  EXPECT_EQ(again.run.out_lines(), (std::vector<std::string>{"encrypted password:", again.text}));
  EXPECT_NE(again.text, e.text);
  EXPECT_EQ(base64_size(again.text), password.size() + 80);
}

std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST_F(Encryption, DialogueAnswers) {
  struct Case {
    std::string answer;
    std::vector<std::string> out;  // empty: an encrypted text is expected
  };
  const std::vector<Case> cases = {
      {"", {"the password can't be empty"}},
      {std::string(33, 'k'), {"The password must contain a maximum of 32 characters."}},
      {std::string(32, 'k'), {}},
      {"!", {}},  // one character, outside the Base64 alphabet so it cannot turn up by chance
      // Characters and bytes differ beyond ASCII: each limit says which it is.
      {repeat("\xe5\xaf\x86", 11),
       {"The password must take a maximum of 32 bytes in UTF-8; a character outside ASCII takes 2 to 4 bytes."}},
      {repeat("\xc3\xa9", 16), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("answer of " + std::to_string(c.answer.size()) + " characters");
    Encipherment e = encipher(*package, c.answer);
    ASSERT_EQ(e.run.steps_done, 1u) << e.run.terminal;
    EXPECT_EQ(e.run.status, 0);
    auto messages = without_first_use(e.run.err_lines());
    if (c.out.empty()) {
      ASSERT_FALSE(e.text.empty()) << e.run.out;
      EXPECT_EQ(e.run.out_lines(), (std::vector<std::string>{"encrypted password:", e.text}));
      EXPECT_EQ(messages, std::vector<std::string>{});
      EXPECT_EQ(base64_size(e.text), c.answer.size() + 80) << e.text;
    } else {
      EXPECT_EQ(messages, c.out);
      EXPECT_EQ(e.run.out, "");
    }
    if (!c.answer.empty()) {
      EXPECT_EQ(e.run.terminal.find(c.answer), std::string::npos);
      EXPECT_EQ(e.run.out.find(c.answer), std::string::npos);
      EXPECT_EQ(e.run.err.find(c.answer), std::string::npos);
    }
  }
}

TEST_F(Encryption, MissingStoreFolderIsReported) {
  PackageCopy copy;
  fs::remove_all(copy.scanner_dir() / "store");
  Encipherment e = encipher(copy, "no-store-here");
  ASSERT_EQ(e.run.steps_done, 1u) << e.run.terminal;
  EXPECT_EQ(e.run.status, 0);
  EXPECT_EQ(e.run.err, "The store folder does not exist.\n");
  EXPECT_EQ(e.run.out, "");
  EXPECT_FALSE(fs::exists(copy.scanner_dir() / "store"));
}

TEST_F(Encryption, EncryptedPasswordServesAConfigurationFileScan) {
  const std::string password = "Db-Pa55word-For-Config";
  Encipherment e = encipher(*package, password);
  ASSERT_EQ(e.run.status, 0);
  ASSERT_EQ(base64_size(e.text), password.size() + 80) << e.run.out << e.run.err;

  // Nothing listens on port 1: connecting fails later, decrypting must not.
  fs::path scanned = work.mkdir("scanned");
  work.write("scanned/readme.txt", "hello\n");
  fs::path output = work.mkdir("output");
  fs::path conf = work.write("db.conf", "[stmt]\ndb-config=root@127.0.0.1:1:mysql encr-passwd:" + e.text + "\n");
  fs::path logs = package->scanner_dir() / "logs";
  std::error_code ec;
  fs::remove_all(logs, ec);

  RunResult r = package->kavrin({"-cf", conf.string(), "-d", scanned.string(), "-o", output.string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const auto& line : split_lines(r.out + r.err)) {
    EXPECT_EQ(line.find("Failed to decrypt"), std::string::npos) << line;
    EXPECT_EQ(line.find("Incorrect password encryption format"), std::string::npos) << line;
    EXPECT_EQ(line.find("[WARN] All database connection"), std::string::npos) << line;
  }
  EXPECT_TRUE(summary_of(r).ends_with("-db root@127.0.0.1:1:mysql encr-passwd:****** ")) << summary_of(r);

  // Neither the password nor its encrypted text is anywhere the run wrote.
  auto expect_clean = [&](const std::string& where, const std::string& content) {
    EXPECT_EQ(content.find(password), std::string::npos) << where;
    EXPECT_EQ(content.find(e.text), std::string::npos) << where;
    // Not even a good part of the text.
    EXPECT_EQ(content.find(e.text.substr(8, 40)), std::string::npos) << where;
  };
  expect_clean("stdout", r.out);
  expect_clean("stderr", r.err);
  std::vector<fs::path> written;
  for (const fs::path& root : {logs, output})
    for (const auto& entry : fs::recursive_directory_iterator(root))
      if (entry.is_regular_file()) written.push_back(entry.path());
  bool saw_log = false, saw_zip = false;
  std::string csv;
  for (const auto& file : written) {
    std::string content = read_file(file);
    expect_clean(file.string(), content);
    saw_log |= file.extension() == ".log";
    if (file.filename() == "stmt.csv") csv = content;
  }
  for (const auto& file : written) {
    if (file.extension() != ".zip") continue;
    saw_zip = true;
    RunResult unzipped = run_command({"/usr/bin/unzip", "-p", file.string()});
    ASSERT_EQ(unzipped.status, 0) << unzipped.err;
    EXPECT_NE(unzipped.out.find(csv), std::string::npos);  // the statement is in there
    expect_clean(file.string() + " (unpacked)", unzipped.out);
  }
  bool saw_csv = !csv.empty();
  EXPECT_TRUE(saw_log && saw_csv && saw_zip) << written.size() << " files";
}

}  // namespace
}  // namespace kavrin::test
