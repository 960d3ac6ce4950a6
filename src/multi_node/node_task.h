#pragma once
// One remote scan: upload the package over SSH, start it with the local
// options, poll until it ends, download its result.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "error/kavrin_error.h"
#include "multi_node/node_inventory.h"

namespace kavrin {

class SshClient;

// Checks a downloaded report zip before it is kept: the reason it is refused,
// empty when it passes. The members are judged by the archive code, which
// this library may not include, so the run hands the check in.
using ResultCheck = std::function<std::string(const std::filesystem::path&)>;

class NodeTask {
 public:
  // Without a zip check every downloaded zip is refused.
  NodeTask(Host host, std::string host_ip, std::string down_path, ResultCheck zip_check = {});

  // Raises KavrinMultiError with the user's message on any failure.
  void run();
  // Connects and removes the remote working folder; failures are logged only.
  void del_pre_path();

  // The remote option text (words separated by single spaces, values quoted
  // for the remote shell).
  std::string make_multi_cmd() const;

  Host host;
  std::string host_ip;
  std::string down_path;
  std::string upload_path;
  std::string output_path;
  std::string cmd_path = "velora";
  std::string cmd;
  std::string template_path;
  bool success = false;
  std::optional<KavrinMultiError> error;
  bool has_create_upload_path = false;

  // The local files this task downloaded. Written by the task thread, read
  // by the interrupt clean-up.
  std::vector<std::string> zip_down_paths() const;

  // The bound on each downloaded result file: 4 GiB, or the bytes given in
  // KAVRIN_MULTI_NODE_MAX_RESULT_BYTES.
  static std::uint64_t max_result_bytes();
  // Why a file name from the remote side cannot be used locally (a control
  // character or a path separator); empty when it can.
  static std::string result_name_fault(const std::string& name);
  // A report zip as a remote run names it: kavrin_<address>_<14 digits>,
  // perhaps with _<number>, and .zip.
  static bool is_report_zip_name(const std::string& name);

  // Time between polls of a running remote scan: 60 seconds, or the whole
  // seconds of KAVRIN_MULTI_NODE_POLL_SECONDS (a setting for tests).
  static std::chrono::seconds poll_interval();

 private:
  void log(const std::string& text, bool terminal = false) const;
  void connect(SshClient& client);
  void set_working_folder(const std::string& home);
  bool should_upload_soft(SshClient& client);
  std::vector<std::string> other_process_run(SshClient& client);
  void kill_process(SshClient& client, const std::vector<std::string>& listing);
  void upload_multi_file(SshClient& client);
  void upload_folder(SshClient& client, const std::filesystem::path& local, const std::string& remote);
  void remote_mkdir(SshClient& client, const std::string& path);
  void start_scan(SshClient& client);
  bool thread_done();
  void down_file();
  void down_checked_files();
  std::filesystem::path pre_path() const;
  std::string run_txt() const { return upload_path + "/run.txt"; }
  std::string result_txt() const { return upload_path + "/result.txt"; }
  std::string cmd_txt() const { return upload_path + "/cmd.txt"; }
  std::string velora_path() const { return upload_path + "/" + cmd_path; }
  // Downloads one result file (its name already checked) within the bound.
  std::filesystem::path fetch_result(SshClient& client, const std::string& remote, const std::filesystem::path& folder,
                                     const std::string& name, const std::string& avoid);
  void add_zip_down_path(std::string path);
  // Removes what this task downloaded.
  void drop_downloads();

  ResultCheck zip_check_;
  mutable std::mutex zip_mutex_;
  std::vector<std::string> zip_down_paths_;
};

}  // namespace kavrin
