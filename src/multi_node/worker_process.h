#pragma once
// The pool of remote scans of a multi-node run.
#include <memory>
#include <string>

namespace kavrin {

class WorkerProcess {
 public:
  // Reads and checks the node inventory; any error ends the run (KavrinError).
  WorkerProcess(std::string report_path, std::string host_ip);
  void run();
  void wait_done();
  void error_print();
  void merge_file();

  const std::string& report_path() const { return report_path_; }

 private:
  std::string report_path_;
  std::string host_ip_;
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

}  // namespace kavrin
