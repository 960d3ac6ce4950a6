#include "multi_node/worker_process.h"

#include <filesystem>
#include <mutex>

#include "base/install_facts.h"
#include "error/kavrin_error.h"

namespace kavrin {

namespace fs = std::filesystem;

namespace {
std::mutex loader_mutex;
std::shared_ptr<WorkerProcess> loader_worker;
}  // namespace

WorkerProcess::WorkerProcess(std::string report_path, std::string host_ip)
    : report_path_(std::move(report_path)), host_ip_(std::move(host_ip)) {
  fs::path inventory = get_current_path() / "nodes" / "nodes.conf";
  std::error_code ec;
  if (!fs::exists(inventory, ec))
    throw KavrinError("The multi-node configuration file [" + inventory.string() + "] does not exist.");
  // Reading the inventory and the remote tasks come with the multi-node
  // subsystem; until then a run with an inventory stops here, before any
  // remote contact, rather than pretend to have scanned the nodes.
  throw KavrinError("Multi-node scanning is not available in this version of kavrin.");
}

void WorkerProcess::run() {}
void WorkerProcess::wait_done() {}
void WorkerProcess::error_print() {}
void WorkerProcess::merge_file() {}

void MultiDataLoader::set_worker_process(std::shared_ptr<WorkerProcess> worker) {
  std::lock_guard lock(loader_mutex);
  loader_worker = std::move(worker);
}

std::shared_ptr<WorkerProcess> MultiDataLoader::worker_process() {
  std::lock_guard lock(loader_mutex);
  return loader_worker;
}

void MultiDataLoader::del_multi_tmp() {
  auto worker = worker_process();
  if (!worker) return;
  fs::remove_all(worker->report_path());
  fs::remove(worker->report_path() + ".zip");
}

}  // namespace kavrin
