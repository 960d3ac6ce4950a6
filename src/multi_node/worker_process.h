#pragma once
// The pool of remote scans of a multi-node run.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "multi_node/node_inventory.h"
#include "multi_node/node_task.h"

namespace kavrin {

// Files the merge adds to the merged zip, made from the report zips it holds
// (file, host: this host's address or the node's name) and the nodes that
// failed (name, reason): each a file and its name below the merged zip's
// folder. The run hands it in; this floor writes no report.
using NamedFiles = std::vector<std::pair<std::string, std::string>>;
using MergeExtras = std::function<NamedFiles(const NamedFiles& zips, const NamedFiles& failed)>;

class WorkerProcess {
 public:
  static constexpr std::size_t MAX_HOSTS = 20;

  // Reads and checks the node inventory; any error ends the run (KavrinError).
  // inventory: the file to read instead of "nodes/nodes.conf" (tests).
  WorkerProcess(std::string report_path, std::string host_ip,
                std::optional<std::filesystem::path> inventory = std::nullopt);
  // Starts one background thread per host of the chosen group; returns at once.
  void run();
  void wait_done();
  void error_print();
  void merge_file();

  const std::string& report_path() const { return report_path_; }
  // Tasks in host order.
  const std::vector<std::pair<std::string, std::shared_ptr<NodeTask>>>& tasks() const { return tasks_; }
  // Removes what the tasks downloaded so far (interrupt clean-up).
  void delete_downloads() const;
  // The check each downloaded report zip passes; set before run().
  void set_zip_check(ResultCheck check) { zip_check_ = std::move(check); }
  void set_merge_extras(MergeExtras extras) { merge_extras_ = std::move(extras); }

 private:
  void merge_csv();
  void zip_file();

  ConfigFile config_file_;
  ResultCheck zip_check_;
  MergeExtras merge_extras_;
  std::string report_path_;
  std::string host_ip_;
  // Guarded for the interrupt clean-up, which may come while run() adds.
  mutable std::mutex tasks_mutex_;
  std::vector<std::pair<std::string, std::shared_ptr<NodeTask>>> tasks_;

  // Completion of the task threads, shared with them (they may outlive us).
  struct Progress {
    std::mutex mutex;
    std::condition_variable done;
    std::size_t started = 0;
    std::size_t finished = 0;
  };
  std::shared_ptr<Progress> progress_ = std::make_shared<Progress>();
  std::size_t done_task_num_ = 0;
};

// Holds the pool of the run so that the exit path can clean up after it.
class MultiDataLoader {
 public:
  MultiDataLoader() = delete;
  static void set_worker_process(std::shared_ptr<WorkerProcess> worker);
  static std::shared_ptr<WorkerProcess> worker_process();
  // Removes the downloaded results, this run's report folder and its zip.
  static void del_multi_tmp();
};

// The name when the folder lists an entry of that name.
std::optional<std::string> has_file(const std::string& name, const std::filesystem::path& folder);
std::string to_linux_file(std::string path);

}  // namespace kavrin
