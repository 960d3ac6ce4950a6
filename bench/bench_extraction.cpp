// Extracting a large jar as the Java analysis does: pre-check, then every
// member written through the member writer into a fresh folder. The real jar
// is the largest Debian ships (guava, about 2,000 classes); the generated
// ones are built here once: 20,000 deflated members of 1-8 KiB, and the same
// members as a tar.gz. `unzip` on the same jar is the reference.
#include <benchmark/benchmark.h>
#include <archive.h>
#include <archive_entry.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <spawn.h>
#include <stdexcept>
#include <string>

#include "collector/archive/archive_writer.h"
#include "collector/archive/check_decompress_tool.h"

extern char** environ;

namespace {

using namespace kavrin;
namespace fs = std::filesystem;

constexpr int GENERATED_MEMBERS = 20000;

// Removed when the program ends.
struct WorkFolder {
  fs::path path;
  WorkFolder() {
    std::string pattern = (fs::temp_directory_path() / "kavrin_bench_XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path = pattern;
  }
  ~WorkFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

const fs::path& work() {
  static const WorkFolder folder;
  return folder.path;
}

// Class-file-like content: a compressible header and some noise.
std::string member_data(std::mt19937& random, std::size_t size) {
  std::string data = "\xCA\xFE\xBA\xBE java/lang/Object org/example/Generated ";
  while (data.size() < size) data += static_cast<char>('a' + random() % 16);
  return data;
}

const fs::path& generated_jar() {
  static const fs::path path = [] {
    fs::path jar = work() / "generated.jar";
    int error = 0;
    zip_t* zip = zip_open(jar.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    std::mt19937 random(42);
    std::vector<std::string> keep;
    keep.reserve(GENERATED_MEMBERS);
    for (int i = 0; i < GENERATED_MEMBERS; ++i) {
      keep.push_back(member_data(random, 1024 + random() % 7168));
      const std::string name = "org/example/p" + std::to_string(i % 200) + "/C" + std::to_string(i) + ".class";
      zip_source_t* source = zip_source_buffer(zip, keep.back().data(), keep.back().size(), 0);
      zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    }
    if (zip_close(zip) != 0) throw std::runtime_error("zip_close");
    return jar;
  }();
  return path;
}

const fs::path& generated_tgz() {
  static const fs::path path = [] {
    fs::path tgz = work() / "generated.tar.gz";
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
    archive_write_set_format_pax_restricted(writer.get());
    archive_write_add_filter_gzip(writer.get());
    archive_write_open_filename(writer.get(), tgz.c_str());
    std::mt19937 random(42);
    for (int i = 0; i < GENERATED_MEMBERS; ++i) {
      const std::string data = member_data(random, 1024 + random() % 7168);
      const std::string name = "org/example/p" + std::to_string(i % 200) + "/C" + std::to_string(i) + ".class";
      std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
      archive_entry_set_pathname(entry.get(), name.c_str());
      archive_entry_set_filetype(entry.get(), AE_IFREG);
      archive_entry_set_perm(entry.get(), 0644);
      archive_entry_set_size(entry.get(), static_cast<la_int64_t>(data.size()));
      archive_write_header(writer.get(), entry.get());
      archive_write_data(writer.get(), data.data(), data.size());
    }
    archive_write_close(writer.get());
    return tgz;
  }();
  return path;
}

void extract(benchmark::State& state, ArchiveKind kind, const fs::path& archive) {
  if (!fs::exists(archive)) {
    state.SkipWithError(("missing " + archive.string()).c_str());
    return;
  }
  const fs::path root = work() / "root";
  std::int64_t members = 0;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(root);
    fs::create_directories(root);
    state.ResumeTiming();
    CheckDecompressTool tool(archive);
    if (!(kind == ArchiveKind::ZIP ? tool.check_file_unzip() : tool.check_file_untar())) {
      state.SkipWithError("pre-check refused the archive");
      return;
    }
    ArchiveWriter writer(kind, archive, root);
    while (writer.next()) {
      if (writer.write(root)) {
        state.SkipWithError(("member failed: " + writer.member().name).c_str());
        return;
      }
      ++members;
      bytes += static_cast<std::int64_t>(writer.member().size);
    }
  }
  state.counters["members_per_s"] = benchmark::Counter(static_cast<double>(members), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(bytes);
}

void BM_ExtractGuavaJar(benchmark::State& state) { extract(state, ArchiveKind::ZIP, "/usr/share/java/guava.jar"); }
void BM_ExtractGeneratedJar(benchmark::State& state) { extract(state, ArchiveKind::ZIP, generated_jar()); }
void BM_ExtractGeneratedTarGz(benchmark::State& state) { extract(state, ArchiveKind::TAR, generated_tgz()); }

// The reference: Info-ZIP's unzip on the same archives, as a child process.
void unzip(benchmark::State& state, const fs::path& archive) {
  const fs::path root = work() / "root";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(root);
    state.ResumeTiming();
    std::string archive_text = archive.string();
    std::string root_text = root.string();
    char* argv[] = {const_cast<char*>("unzip"), const_cast<char*>("-qo"), archive_text.data(), const_cast<char*>("-d"),
                    root_text.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "unzip", nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("unzip not found");
      return;
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
}
void BM_UnzipGuavaJar(benchmark::State& state) { unzip(state, "/usr/share/java/guava.jar"); }
void BM_UnzipGeneratedJar(benchmark::State& state) { unzip(state, generated_jar()); }

}  // namespace

BENCHMARK(BM_ExtractGuavaJar)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnzipGuavaJar)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExtractGeneratedJar)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnzipGeneratedJar)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExtractGeneratedTarGz)->Unit(benchmark::kMillisecond)->UseRealTime();
