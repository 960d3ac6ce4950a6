#include "multi_node/node_task.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/install_facts.h"
#include "base/text_util.h"
#include "base/unique_fd.h"
#include "format/kavrin_json/identifiers.h"
#include "log/logger_generator.h"
#include "multi_node/ssh_client.h"
#include "options/command_line.h"
#include "passphrase/passphrase_parse.h"

namespace kavrin {

namespace fs = std::filesystem;

namespace {

// Unreachable servers and refused logins share this text; only the debug log tells them apart.
const char* const CONNECT_FAILED =
    "Check whether the network connection is normal or whether the account and password are correct.";

// The texts guarded() shows for one step: protocol for an SshError other than a host key problem,
// other for the remaining exceptions.
struct StepMessages {
  const char* protocol;
  const char* other;
};

const StepMessages DECIDE{"A logic error occurred in the resumable download.",
                          "Task terminated unexpectedly in the resumable download."};
const StepMessages UPLOAD{"Failed to upload the collection software package.",
                          "Task terminated unexpectedly when uploading the collection software package."};
const StepMessages START{"An exception occurred when executing the collection command.",
                         "Task terminated unexpectedly when executing the collection command."};
const StepMessages POLL{"An exception occurred when checking whether the remote collection is complete.",
                        "Task terminated unexpectedly when checking whether the remote collection is complete."};
const StepMessages DOWNLOAD{"An exception occurred when downloading the remote collection file.",
                            "Task terminated unexpectedly when downloading the remote collection file."};

// Runs one step; whatever fails in it becomes the step's user message,
// except a KavrinMultiError, which keeps its own.
template <class F>
auto guarded(const std::string& host, const StepMessages& messages, F&& step) {
  // Handlers are tried from top to bottom, so std::exception has to stay last; further up it would
  // also take the std::system_error cases.
  try {
    // Returning the call also compiles for a step that gives void, so one template serves the
    // yes/no steps and the plain ones.
    return step();
  } catch (const KavrinMultiError&) {
    throw;
  } catch (const SshError& e) {
    // A host key problem keeps its own text, because the general text of the step would hide what
    // has to be put right.
    if (e.kind() == SshError::HOST_KEY) throw KavrinMultiError(e.what());
    LoggerGenerator::debug("[multi_node] " + host + " throw SSHException " + e.what());
    throw KavrinMultiError(messages.protocol);
  } catch (const RemoteFileError& e) {
    LoggerGenerator::debug("[multi_node] " + host + " throw OSError " + e.what());
    throw KavrinMultiError(messages.other);
  } catch (const std::system_error& e) {
    LoggerGenerator::debug("[multi_node] " + host + " throw OSError " + e.what());
    throw KavrinMultiError(messages.other);
  } catch (const std::exception& e) {
    LoggerGenerator::debug("[multi_node] " + host + " throw Exception " + e.what());
    throw KavrinMultiError(messages.other);
  }
}

// Line breaks of a remote text file, the way a one-line message wants it.
std::string without_line_breaks(const std::string& text, const char* replacement) {
  // A "\r\n" pair counts as one break: the "\r" is skipped and the "\n" writes the replacement.
  // With " " as replacement, "a\r\nb" becomes "a b" with a single blank.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n' || text[i] == '\r')
      out += replacement;
    else
      out += text[i];
  }
  return out;
}

// An empty text, a sign or a blank gives false. kill_process() relies on this, as it puts the
// number unquoted into a shell command.
bool all_digits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Creates a downloaded file without ever replacing one: a name already taken
// gets the host name in front.
UniqueFd create_download(const fs::path& folder, const std::string& name, const std::string& host,
                         const std::string& avoid, fs::path& chosen) {
  // With "report.zip" already taken and the host "node1", the second try is "node1_report.zip".
  for (const std::string& candidate : {name, host + "_" + name}) {
    fs::path path = folder / candidate;
    // The path to avoid counts as taken even if no file exists there yet.
    if (path.string() == avoid) continue;
    // O_EXCL makes the test for an existing file and its creation one step, so two tasks saving
    // into the same folder cannot both get the same name. O_NOFOLLOW refuses a symbolic link, and
    // 0600 leaves the file to its owner.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.open()) {
      chosen = path;
      return fd;
    }
    // Only a taken name leads to the next candidate; a missing folder or a lack of rights ends the
    // search at once.
    if (errno != EEXIST) throw std::system_error(errno, std::generic_category(), path.string());
  }
  // Both names are taken, so the download fails rather than overwrite either file.
  throw std::system_error(EEXIST, std::generic_category(), (folder / name).string());
}

// A remote name as a log or terminal line may show it: control characters
// written as \xNN, so that none reaches the terminal.
std::string printable(const std::string& name) {
  static const char* const digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

KavrinMultiError refused(const std::string& name, const std::string& reason) {
  return KavrinMultiError("The remote result file [" + printable(name) + "] was refused: " + reason);
}

}  // namespace

NodeTask::NodeTask(Host host_, std::string host_ip_, std::string down_path_, ResultCheck zip_check)
    : host(std::move(host_)), host_ip(std::move(host_ip_)), down_path(std::move(down_path_)),
      zip_check_(std::move(zip_check)) {}

// The environment variable counts only as a whole number from 1 to 99999. The limit of five digits
// keeps atol in range; "0", "-5" and "1m" all fall back to 60 seconds.
std::chrono::seconds NodeTask::poll_interval() {
  const char* value = std::getenv("KAVRIN_MULTI_NODE_POLL_SECONDS");
  if (value && all_digits(value) && std::strlen(value) < 6) {
    long seconds = std::atol(value);
    if (seconds >= 1) return std::chrono::seconds(seconds);
  }
  return std::chrono::seconds(60);
}

std::uint64_t NodeTask::max_result_bytes() {
  const char* value = std::getenv("KAVRIN_MULTI_NODE_MAX_RESULT_BYTES");
  if (value && all_digits(value) && std::strlen(value) < 19) {
    std::uint64_t bytes = std::strtoull(value, nullptr, 10);
    if (bytes >= 1) return bytes;
  }
  return 4ULL << 30;
}

std::string NodeTask::result_name_fault(const std::string& name) {
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return "its name holds a control character.";
    if (c == '/' || c == '\\') return "its name holds a path separator.";
  }
  return "";
}

bool NodeTask::is_report_zip_name(const std::string& name) {
  static const std::string head = "kavrin_";
  static const std::string tail = ".zip";
  if (name.size() < head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
      name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  std::vector<std::string> parts;
  std::string middle = name.substr(head.size(), name.size() - head.size() - tail.size());
  std::size_t start = 0;
  for (;;) {
    std::size_t underscore = middle.find('_', start);
    parts.push_back(middle.substr(start, underscore - start));
    if (underscore == std::string::npos) break;
    start = underscore + 1;
  }
  if (parts.size() != 2 && parts.size() != 3) return false;
  const std::string& address = parts[0];
  if (address.empty()) return false;
  for (unsigned char c : address)
    if (!std::isalnum(c) && c != '.' && c != ':' && c != '-') return false;
  if (parts[1].size() != 14 || !all_digits(parts[1])) return false;
  return parts.size() == 2 || all_digits(parts[2]);
}

std::vector<std::string> NodeTask::zip_down_paths() const {
  std::lock_guard lock(zip_mutex_);
  return zip_down_paths_;
}

void NodeTask::add_zip_down_path(std::string path) {
  std::lock_guard lock(zip_mutex_);
  zip_down_paths_.push_back(std::move(path));
}

void NodeTask::drop_downloads() {
  std::lock_guard lock(zip_mutex_);
  std::error_code ec;
  for (const auto& path : zip_down_paths_) fs::remove(path, ec);
  zip_down_paths_.clear();
}

fs::path NodeTask::fetch_result(SshClient& client, const std::string& remote, const fs::path& folder,
                                const std::string& name, const std::string& avoid) {
  const std::uint64_t limit = max_result_bytes();
  const std::string shown = fs::path(remote).filename().string();
  const std::string too_large = "it is larger than the bound of " + std::to_string(limit) + " bytes.";
  RemoteStat stat = client.stat(remote);
  if (!stat.is_regular) throw refused(shown, "it is not a regular file.");
  if (stat.size > limit) throw refused(shown, too_large);
  fs::path chosen;
  UniqueFd fd = create_download(folder, name, host.name, avoid, chosen);
  // Recorded before the first byte, so that any failure or an interrupt removes it.
  add_zip_down_path(chosen.string());
  try {
    client.get(remote, fd.get(), limit);
  } catch (const RemoteTooLargeError&) {
    throw refused(shown, too_large);
  }
  return chosen;
}

void NodeTask::log(const std::string& text, bool terminal) const {
  LoggerGenerator::info("[multi_node] " + host.name + " " + text,
                        terminal ? LoggerGenerator::BOTH : LoggerGenerator::LOG_FILE);
}

// The root of the local package: the host's own software path if it has one, otherwise the parent
// of the current path. upload_multi_file() looks up its folders and files below it.
fs::path NodeTask::pre_path() const {
  if (auto soft = host.get_soft_path()) return fs::path(*soft);
  return get_current_path().parent_path();
}

// With the home "/home/scan" and host_ip "node1", reports go to
// "/home/scan/_kavrin_node1/multi_report". The "_kavrin_" in the name is also what
// other_process_run() searches for, so the two must change together. Of the template's local path
// only the file name is kept.
void NodeTask::set_working_folder(const std::string& home) {
  upload_path = home + "/_kavrin_" + host_ip;
  output_path = upload_path + "/multi_report";
  if (CommandLine::is_stmt())
    template_path = upload_path + "/" + fs::path(CommandLine::template_file.value_or("")).filename().string();
}

std::string NodeTask::make_multi_cmd() const {
  std::vector<std::string> words;
  auto add_values = [&](const std::vector<std::string>& values) {
    for (const auto& v : values) words.push_back(shell_quote(v));
  };
  std::vector<std::string> dirs;
  if (auto scan_dir = host.get_scan_dir()) {
    std::string spaced = *scan_dir;
    for (char& c : spaced)
      if (c == ',') c = ' ';
    dirs = py_split(spaced);
  } else {
    dirs = CommandLine::directories.value_or(std::vector<std::string>{});
  }
  std::string level = std::to_string(CommandLine::log_level.value_or(CommandLine::INFO_LEVEL));
  auto add_exclude = [&]() {
    if (CommandLine::check_exclude()) return;
    words.push_back("-x");
    add_values(*CommandLine::exclude);
  };
  if (CommandLine::is_stmt()) {
    words = {"-c", "stmt", "-o", shell_quote(output_path), "-d"};
    add_values(dirs);
    add_exclude();
    words.push_back("-t");
    words.push_back(shell_quote(template_path));
    if (!CommandLine::check_exclude_fields()) {
      words.push_back("-e");
      add_values(*CommandLine::exclude_fields);
    }
    words.push_back("-l");
    words.push_back(level);
  } else {
    words = {"-c", "sbom", "-o", shell_quote(output_path), "-d"};
    add_values(dirs);
    add_exclude();
    words.push_back("-f");
    add_values(CommandLine::format.value_or(std::vector<std::string>{}));
    words.push_back("-l");
    words.push_back(level);
  }
  return join(words, " ");
}

// Each step that needs the server after a wait logs in again through this method, so the secrets
// are fetched from the host entry for each login and not kept in between.
void NodeTask::connect(SshClient& client) {
  SshLogin login;
  login.host = host.name;
  login.port = host.get_port();
  login.user = host.get_user();
  login.password = host.get_pass();
  login.private_key_file = host.get_private_key_file();
  login.private_key_pass = host.get_private_key_pass();
  // The destructor clears both secrets on every way out, including the exceptions thrown below. It
  // must be declared after login, so that it runs while login still exists.
  struct Wipe {
    SshLogin& login;
    ~Wipe() {
      clear_secret(login.password);
      clear_secret(login.private_key_pass);
    }
  } wipe{login};
  try {
    client.connect(login);
  } catch (const SshError& e) {
    switch (e.kind()) {
      case SshError::HOST_KEY:
        throw KavrinMultiError(e.what());
      case SshError::AUTHENTICATION:
        LoggerGenerator::debug("[multi_node] " + host.name + " throw AuthenticationException");
        throw KavrinMultiError(CONNECT_FAILED);
      case SshError::CONNECT:
        LoggerGenerator::debug("[multi_node] " + host.name + " throw OSError " + e.what());
        throw KavrinMultiError(CONNECT_FAILED);
      default:
        LoggerGenerator::debug("[multi_node] " + host.name + " throw SSHException " + e.what());
        throw KavrinMultiError("SSH request failed.");
    }
  } catch (const std::exception& e) {
    LoggerGenerator::debug("[multi_node] " + host.name + " throw Exception " + e.what());
    throw KavrinMultiError(CONNECT_FAILED);
  }
}

void NodeTask::run() {
  // Incomplete login data ends the task here, before the package check and before any connection.
  host.validate();

  log("Checking the software package...");
  // Only a configured software path is checked this early. For the default root, missing parts are
  // noticed by upload_multi_file().
  if (auto soft = host.get_soft_path()) {
    std::error_code ec;
    if (!fs::is_directory(*soft, ec)) throw KavrinMultiError("The software package [" + *soft + "] does not exist.");
    if (!fs::exists(fs::path(*soft) / "velora", ec))
      throw KavrinMultiError("The software package [" + *soft + "] is invalid.");
  }
  log("Successfully checked the software package.");

  log("Connecting to the server...", true);
  {
    // This client lives only inside the block and is not held during the wait; thread_done() and
    // down_file() open their own.
    SshClient client;
    connect(client);
    // The working folder lies in the home the server reports for the user.
    std::string home = guarded(host.name, {"SSH request failed.", CONNECT_FAILED},
                               [&] { return client.canonical_path("."); });
    // The working folder is later deleted with "rm -rf", so its path must be absolute and lie in a
    // real home folder. An empty, relative or "/" answer is refused.
    if (home.empty() || home == "/" || home.front() != '/')
      throw KavrinMultiError("The remote user [" + host.get_user() +
                             "] has no home folder, so the working folder cannot be created there.");
    set_working_folder(home);
    log("Successfully connected to the server.", true);

    // The command contains output_path and template_path, so it can be built only after
    // set_working_folder(), and it must be ready before should_upload_soft() compares it.
    cmd = make_multi_cmd();
    bool upload = guarded(host.name, DECIDE, [&] { return should_upload_soft(client); });
    // Without an upload the polling below still applies: the earlier scan with the same command
    // may be running or may have finished.
    if (upload) {
      guarded(host.name, UPLOAD, [&] { upload_multi_file(client); });
      guarded(host.name, START, [&] { start_scan(client); });
    }
  }

  auto interval = poll_interval();
  // The first check comes at once and the pause lies only between checks. At 60 seconds, a scan
  // that takes 130 seconds is noticed at about 180. The loop has no time limit; it ends when the
  // scan is done or a check throws.
  while (!guarded(host.name, POLL, [&] { return thread_done(); })) {
    log("Collecting information about the remote server... Please wait 1 minute.", true);
    std::this_thread::sleep_for(interval);
  }
  log("Successfully collected information about the remote server.", true);
  log("Downloading the collection result file...", true);
  guarded(host.name, DOWNLOAD, [&] { down_file(); });
  log("Successfully downloaded the collection result file.", true);
}

// Returns false only if the folder holds a record of this very command, so that its result can be
// used. Otherwise it leaves a fresh folder behind and returns true.
bool NodeTask::should_upload_soft(SshClient& client) {
  log("Checking whether the remote upload path [" + upload_path + "] exists...");
  // The process listing is written into upload_path, so the folder has to exist before this is
  // called.
  auto check_others = [&] {
    log("Checking whether other users are running the collection program...");
    auto listing = other_process_run(client);
    log("No other users are running the collection program.");
    return listing;
  };
  if (!client.exists(upload_path)) {
    log("The remote upload path [" + upload_path + "] does not exist. Starting to create one...");
    client.mkdir(upload_path, 0700);
    has_create_upload_path = true;
    log("Successfully created the remote upload path [" + upload_path + "].");
    check_others();
    return true;
  }
  log("The remote upload path [" + upload_path + "] already exists.");
  has_create_upload_path = true;
  auto listing = check_others();
  // start_scan() writes this record as its last step, so a folder without it comes from an attempt
  // that did not get that far.
  if (!client.exists(cmd_txt())) {
    kill_process(client, listing);
    log("Collection was not performed in the last task or the collection failed.");
  } else {
    // The record was written with a line break at its end, which has to go before the comparison.
    std::string recorded = without_line_breaks(client.read_file(cmd_txt(), 1 << 20), "");
    if (recorded == cmd) {
      log("The collection command is the same as the last collection command. Downloading the execution result...");
      return false;
    }
    // Old processes are stopped before the folder is deleted, as they could otherwise go on
    // writing into it.
    kill_process(client, listing);
  }
  log("Deleting the historical collection software package...");
  client.exec_command("rm -rf " + shell_quote(upload_path));
  log("Successfully deleted the historical collection software package.");
  // upload_multi_file() creates only what lies below upload_path, so the folder itself must be
  // made again here.
  client.mkdir(upload_path, 0700);
  return true;
}

// Returns the processes whose listing mentions a working folder, and throws if one belongs to a
// user other than the login user. The awk step drops the third word of the command: "scan 4711
// /x/_kavrin_node1/velora kavrin -c sbom" is listed without "-c".
std::vector<std::string> NodeTask::other_process_run(SshClient& client) {
  std::string listing = upload_path + "/" + gen_artifact_uuid() + ".txt";
  // Full user names (ps aux cuts them at eight characters); the columns are
  // user, process number and the first words of the command line.
  std::string command = "ps axww -o user:256,pid,args|grep _kavrin_|grep -v grep| awk '{print $1,$2,$3,$4,$6}' > " +
                        shell_quote(listing);
  bool found = false;
  // The redirection creates the file even when no process matches, so an empty listing is a valid
  // answer. A missing file means the command did not do its work, and it is tried up to four
  // times.
  for (int attempt = 0; attempt < 4 && !found; ++attempt) {
    client.exec_command(command);
    found = client.exists(listing);
  }
  if (!found) throw RemoteFileError("the process listing [" + listing + "] was not written");
  std::vector<std::string> lines = split_universal_lines(client.read_file(listing));
  const std::string user = host.get_user();
  for (const auto& line : lines) {
    // grep matched the full line, but awk may have cut off the word that matched, so the shortened
    // line is tested again.
    if (py_strip(line).empty() || line.find("kavrin") == std::string::npos) continue;
    auto words = py_split(line);
    // This is raised before anything is stopped or deleted. Processes of the login user are no
    // obstacle here; kill_process() deals with them.
    if (!words.empty() && words.front() != user) throw KavrinMultiError("Other programs are running.");
  }
  return lines;
}

// Stops only processes whose line names this task's upload_path, so a collection of the same user
// in another working folder goes on.
void NodeTask::kill_process(SshClient& client, const std::vector<std::string>& listing) {
  log("The collection command is different from the last collection command. Stopping the collection process...");
  for (const auto& line : listing) {
    if (line.find(upload_path) == std::string::npos) continue;
    auto words = py_split(line);
    // The words are user, process number and command. A shorter line or a second word that is not
    // a number is skipped, as that word goes into the kill command.
    if (words.size() <= 2 || !all_digits(words[1])) continue;
    log("Stopping the remote server process[" + words[1] + "]");
    client.exec_command("kill -9 " + words[1]);
    log("Successfully stopped the remote server process[" + words[1] + "]");
  }
}

// The KavrinMultiError thrown here passes through guarded() unchanged, so the user sees this text
// instead of the general one of the upload step. An SshError is not caught and does get the step's
// text.
void NodeTask::remote_mkdir(SshClient& client, const std::string& path) {
  try {
    client.mkdir(path, 0700);
  } catch (const RemoteFileError& e) {
    LoggerGenerator::debug("[multi_node] " + host.name + " throw OSError " + e.what());
    throw KavrinMultiError("Failed to create a remote directory.");
  }
}

// Copies a folder with everything below it, creating each remote folder before its content.
// Symbolic links are followed, and entries that are neither folders nor regular files, such as
// sockets, are left out.
void NodeTask::upload_folder(SshClient& client, const fs::path& local, const std::string& remote) {
  remote_mkdir(client, remote);
  for (const auto& entry : fs::directory_iterator(local)) {
    std::string target = remote + "/" + entry.path().filename().string();
    if (entry.is_directory()) {
      upload_folder(client, entry.path(), target);
    } else if (entry.is_regular_file()) {
      client.put(entry.path(), target, 0600);
    }
  }
}

void NodeTask::upload_multi_file(SshClient& client) {
  log("Uploading the collection software package...", true);
  const fs::path root = pre_path();
  // The parent comes first, because the two folders uploaded next lie inside it.
  remote_mkdir(client, upload_path + "/kavrin");
  for (const char* folder : {"kavrin/resources", "kavrin/template"}) {
    std::error_code ec;
    if (!fs::is_directory(root / folder, ec))
      throw KavrinMultiError(std::string("The folder [") + folder + "] is not found in the software package.");
    upload_folder(client, root / folder, upload_path + "/" + folder);
  }
  struct Item {
    const char* path;
    bool executable;
  };
  for (const Item& item : {Item{"kavrin/libkavrin.so", false}, Item{"kavrin/kavrin", false}, Item{"velora", true},
                           Item{"execute.ini", false}, Item{".velora", true}}) {
    // Each file is checked just before its transfer, so a missing one stops the upload after the
    // earlier ones have already arrived.
    std::error_code ec;
    if (!fs::is_regular_file(root / item.path, ec))
      throw KavrinMultiError(std::string("The file [") + item.path + "] is not found in the software package.");
    std::string target = upload_path + "/" + item.path;
    // Files arrive without the right to execute; those marked executable get it through the chmod
    // that follows.
    client.put(root / item.path, target, 0600);
    if (item.executable) client.exec_command("chmod 700 " + shell_quote(target));
  }
  // The table marks this file as not executable, so this line is what gives it the right.
  client.exec_command("chmod 700 " + shell_quote(upload_path + "/kavrin/kavrin"));
  log("Successfully uploaded the collection software package.", true);
  if (!client.exists(output_path)) remote_mkdir(client, output_path);
  if (CommandLine::is_stmt()) {
    std::string local_template = CommandLine::template_file.value_or("");
    log("Uploading the template file [" + local_template + "]...");
    // The target must be template_path, because the command built earlier already names it after
    // "-t".
    client.put(local_template, template_path, 0600);
    log("Successfully uploaded the template file [" + local_template + "].");
  }
}

// cmd goes into the command line as it is, since its parts are already quoted. For the record it
// is quoted once more as a whole, so that printf writes back exactly the text should_upload_soft()
// compares.
void NodeTask::start_scan(SshClient& client) {
  // In the background, its output in result.txt, so that the scan goes on
  // after we disconnect and writes into no closed channel.
  std::string command =
      shell_quote(velora_path()) + " kavrin " + cmd + " > " + shell_quote(result_txt()) + " 2>&1 < /dev/null &";
  log("Executing the collection command " + command + "\u2026");
  client.exec_command(command);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // The record follows the launch: if launching throws, no record is left, and the next run starts
  // anew instead of waiting for a result.
  log("Writing the collection command " + cmd + "\u2026");
  // printf rather than echo: echo may interpret backslashes in the text.
  client.exec_command("printf '%s\\n' " + shell_quote(cmd) + " > " + shell_quote(cmd_txt()));
  log("Successfully wrote the collection command " + cmd + ".");
}

// Returns false while a scan process is left and true when the download can begin; a scan that
// ended badly raises KavrinMultiError. It uses its own connection, so none stays open between two
// checks.
bool NodeTask::thread_done() {
  SshClient client;
  connect(client);
  // With -F the path is matched as plain text, so its dots are not wildcards, and "--" ends the
  // options. "grep -v grep" keeps the search from counting itself.
  std::string count_command = "ps -ef | grep -F -- " + shell_quote(velora_path() + " kavrin") +
                              " | grep -v grep | wc -l > " + shell_quote(run_txt());
  bool found = false;
  for (int attempt = 0; attempt < 4 && !found; ++attempt) {
    client.exec_command(count_command);
    found = client.exists(run_txt());
  }
  if (!found) throw RemoteFileError("the process count [" + run_txt() + "] was not written");
  std::string count = py_strip(client.read_file(run_txt(), 4096));
  if (!all_digits(count)) throw RemoteFileError("the process count [" + run_txt() + "] is not a number");
  // Any digit other than 0 means a scan is still running: "0" goes on, "3" returns false. No
  // conversion is made, so a long number cannot overflow.
  if (count.find_first_not_of('0') != std::string::npos) return false;
  // With neither a process nor an output file there is nothing to judge here; down_file() then
  // raises the error if the report is missing.
  if (!client.exists(result_txt())) return true;
  std::string result = client.read_file(result_txt(), 1 << 20);
  if (result.empty())
    throw KavrinMultiError("Task terminated unexpectedly when executing the collection command.");
  // The word "successfully" anywhere in the output counts as success. Without it, the output
  // itself, put on one line, becomes the message for the user.
  if (result.find("successfully") == std::string::npos)
    throw KavrinMultiError(py_strip(without_line_breaks(result, " ")));
  return true;
}

void NodeTask::down_file() {
  try {
    down_checked_files();
  } catch (...) {
    drop_downloads();
    throw;
  }
}

void NodeTask::down_checked_files() {
  SshClient client;
  connect(client);
  auto entries = client.listdir(output_path);
  for (const auto& entry : entries) {
    std::string fault = result_name_fault(entry.name);
    if (!fault.empty()) throw refused(entry.name, fault);
  }
  if (CommandLine::is_sbom()) {
    fs::path local_output = CommandLine::output.value_or("");
    bool found = false;
    for (const auto& entry : entries) {
      // Only what a remote run writes there is taken; anything else stays remote.
      if (entry.is_directory || !is_report_zip_name(entry.name)) {
        log("Skipping the remote file [" + entry.name + "], which is not a report archive.");
        continue;
      }
      found = true;
      fs::path chosen = fetch_result(client, output_path + "/" + entry.name, local_output, entry.name, down_path + ".zip");
      std::string reason = zip_check_ ? zip_check_(chosen) : "no check of its members is set.";
      if (!reason.empty()) throw refused(entry.name, reason);
    }
    if (!found) throw KavrinMultiError("Failed to generate the remote result.");
    return;
  }
  const RemoteEntry* folder = nullptr;
  // A stray file beside the report folder is not the folder.
  for (const auto& entry : entries)
    if (entry.is_directory && !ends_with(entry.name, ".zip")) folder = &entry;
  if (!folder) throw KavrinMultiError("Failed to generate the stmt.csv file.");
  std::string remote_folder = output_path + "/" + folder->name;
  bool has_csv = false;
  for (const auto& entry : client.listdir(remote_folder))
    if (entry.name == "stmt.csv") has_csv = true;
  if (!has_csv) throw KavrinMultiError("Failed to generate the stmt.csv file.");
  fetch_result(client, remote_folder + "/stmt.csv", down_path, host.name + "_stmt.csv", "");
}

// An empty upload_path means that run() never got as far as a working folder, so there is nothing
// to delete. Failures are only logged, so that cleaning up does not change the outcome of the
// task.
void NodeTask::del_pre_path() {
  if (upload_path.empty()) return;
  try {
    SshClient client;
    connect(client);
    client.exec_command("rm -rf " + shell_quote(upload_path));
  } catch (const std::exception& e) {
    LoggerGenerator::debug("[multi_node] " + host.name + " throw Exception " + e.what());
  }
}

}  // namespace kavrin
