#include "multi_node/worker_process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "base/csv.h"
#include "base/unique_fd.h"
#include "error/kavrin_error.h"
#include "error/os_error.h"
#include "log/logger_generator.h"
#include "options/command_line.h"

namespace kavrin {

namespace fs = std::filesystem;

namespace {
std::mutex loader_mutex;
std::shared_ptr<WorkerProcess> loader_worker;

void write_all(int fd, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw OsError(errno, path.string());
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw OsError(errno ? errno : EIO, path.string());
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void announce(const std::string& path) {
  LoggerGenerator::info("[multi_node] Successfully generated the collection result to " + path + ".",
                        LoggerGenerator::LOG_FILE, true);
}

struct ZipDiscard {
  void operator()(zip_t* z) const { zip_discard(z); }
};

}  // namespace

std::optional<std::string> has_file(const std::string& name, const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename() == name) return name;
  return std::nullopt;
}

std::string to_linux_file(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

WorkerProcess::WorkerProcess(std::string report_path, std::string host_ip, std::optional<fs::path> inventory)
    : config_file_(std::move(inventory)), report_path_(std::move(report_path)), host_ip_(std::move(host_ip)) {
  config_file_.parse_file();
}

void WorkerProcess::run() {
  const std::string group = CommandLine::multi_node.value_or("");
  const NodeHolder& holder = config_file_.get_node_holder();
  if (!holder.get_group(group)) throw KavrinError("The group [" + group + "] does not exist.");
  VarMap inherited = holder.get_vars_with_parent(group);
  std::vector<Host> hosts = holder.get_hosts(group, inherited);
  if (hosts.size() > MAX_HOSTS) throw KavrinError("A maximum of 20 remote servers can be scanned at the same time.");

  for (auto& host : hosts) {
    auto task = std::make_shared<NodeTask>(host, host_ip_, report_path_, zip_check_);
    {
      std::lock_guard lock(tasks_mutex_);
      tasks_.emplace_back(host.name, task);
    }
    {
      std::lock_guard lock(progress_->mutex);
      ++progress_->started;
    }
    // Detached: a running task never keeps the process alive; its remote
    // scan goes on and a later identical run picks it up.
    std::thread([task, progress = progress_] {
      try {
        task->run();
        task->success = true;
      } catch (const KavrinMultiError& e) {
        task->error = e;
      } catch (const std::exception& e) {
        task->error = KavrinMultiError(std::string("Other exception: ") + e.what() + ".");
      } catch (...) {
        task->error = KavrinMultiError("Other exception: unknown failure.");
      }
      if (task->success) task->del_pre_path();
      std::lock_guard lock(progress->mutex);
      ++progress->finished;
      progress->done.notify_all();
    }).detach();
  }
}

void WorkerProcess::wait_done() {
  std::unique_lock lock(progress_->mutex);
  progress_->done.wait(lock, [&] { return progress_->finished == progress_->started; });
  done_task_num_ = progress_->finished;
}

void WorkerProcess::error_print() {
  for (const auto& [name, task] : tasks_) {
    if (task->success || !task->error) continue;
    std::string tail = task->has_create_upload_path
                           ? "please delete the remaining software package " + task->upload_path + "."
                           : "";
    LoggerGenerator::error("[multi_node] " + name + " : " + task->error->msg() + " " + tail, LoggerGenerator::BOTH);
  }
}

void WorkerProcess::merge_file() {
  if (CommandLine::is_stmt())
    merge_csv();
  else
    zip_file();
}

void WorkerProcess::merge_csv() {
  const fs::path folder(report_path_);
  const fs::path local = folder / "stmt.csv";
  std::vector<CsvRow> rows = read_csv(read_bytes(local));

  // The files each node's task downloaded, under whatever name it had to
  // choose, and only those of nodes that succeeded.
  std::vector<fs::path> merged;
  std::error_code ec;
  for (const auto& [name, task] : tasks_) {
    if (!task->success) continue;
    for (const std::string& download : task->zip_down_paths()) {
      if (!fs::is_regular_file(download, ec)) continue;
      std::vector<CsvRow> remote = read_csv(read_bytes(download));
      if (remote.size() > 1) rows.insert(rows.end(), std::make_move_iterator(remote.begin() + 1),
                                         std::make_move_iterator(remote.end()));
      merged.emplace_back(download);
    }
  }

  std::string text;
  for (const auto& row : rows) text += write_csv_row(row);
  // The statement stays readable by its owner only: the new content goes
  // into a fresh file that then takes the old one's place.
  const fs::path temporary = folder / ".stmt.csv.merge";
  ::unlink(temporary.c_str());
  {
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.open()) throw OsError(errno, temporary.string());
    write_all(fd.get(), text, temporary);
    if (::fchmod(fd.get(), 0400) != 0 || ::fsync(fd.get()) != 0) throw OsError(errno, temporary.string());
  }
  if (::rename(temporary.c_str(), local.c_str()) != 0) {
    int err = errno;
    ::unlink(temporary.c_str());
    throw OsError(err, local.string());
  }
  for (const auto& path : merged) fs::remove(path);
  announce(local.string());
}

void WorkerProcess::zip_file() {
  const fs::path report(report_path_);
  const std::string merged = report_path_ + "_merged.zip";
  const std::string prefix = report.filename().string() + "_merged";
  const std::string local_zip = report_path_ + ".zip";

  std::vector<std::pair<std::string, std::string>> members;  // file, entry name
  std::error_code ec;
  if (fs::is_regular_file(local_zip, ec)) members.emplace_back(local_zip, prefix + "/" + fs::path(local_zip).filename().string());
  std::vector<std::string> downloads;
  for (const auto& [name, task] : tasks_) {
    if (!task->success) continue;
    for (const std::string& download : task->zip_down_paths()) {
      if (!fs::is_regular_file(download, ec)) continue;
      members.emplace_back(download, prefix + "/" + fs::path(download).filename().string());
      downloads.push_back(download);
    }
  }

  if (merge_extras_) {
    NamedFiles zips;
    if (fs::is_regular_file(local_zip, ec)) zips.emplace_back(local_zip, host_ip_);
    NamedFiles failed;
    for (const auto& [name, task] : tasks_) {
      if (!task->success) failed.emplace_back(name, task->error ? task->error->msg() : "the node's scan failed");
      else
        for (const std::string& download : task->zip_down_paths())
          if (fs::is_regular_file(download, ec)) zips.emplace_back(download, name);
    }
    for (auto& [file, name] : merge_extras_(zips, failed)) members.emplace_back(file, prefix + "/" + name);
  }

  int error = 0;
  std::unique_ptr<zip_t, ZipDiscard> archive(zip_open(merged.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
  if (!archive) throw OsError(error == ZIP_ER_OPEN ? errno : EIO, merged);
  for (const auto& [file, entry] : members) {
    zip_source_t* source = zip_source_file(archive.get(), file.c_str(), 0, -1);
    if (!source) throw OsError(EIO, file);
    zip_int64_t index = zip_file_add(archive.get(), entry.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      zip_source_free(source);
      throw OsError(EIO, file);
    }
    zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  if (members.empty()) {
    static const unsigned char empty_zip[22] = {0x50, 0x4b, 0x05, 0x06};
    UniqueFd fd(::open(merged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.open()) throw OsError(errno, merged);
    write_all(fd.get(), std::string_view(reinterpret_cast<const char*>(empty_zip), sizeof empty_zip), merged);
  } else {
    // libzip gives a new archive the process's default mode; the merged
    // report is its owner's only.
    mode_t old_mask = ::umask(077);
    int closed = zip_close(archive.get());
    ::umask(old_mask);
    if (closed != 0) throw OsError(EIO, merged);
    archive.release();
  }
  ::chmod(merged.c_str(), 0600);

  fs::remove(local_zip, ec);
  fs::remove_all(report, ec);
  for (const auto& download : downloads) fs::remove(download, ec);
  announce(merged);
}

void WorkerProcess::delete_downloads() const {
  std::lock_guard lock(tasks_mutex_);
  std::error_code ec;
  for (const auto& [name, task] : tasks_) {
    for (const std::string& download : task->zip_down_paths()) fs::remove(download, ec);
  }
}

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
  worker->delete_downloads();
  fs::remove_all(worker->report_path());
  fs::remove(worker->report_path() + ".zip");
}

}  // namespace kavrin
