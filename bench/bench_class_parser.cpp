// The class-file reader over the classes of real archives, extracted into a
// temporary folder when the benchmark starts:
//   - a library jar without native methods (KAVRIN_BENCH_JAR, default the
//     largest of a few well-known jars in /usr/share/java);
//   - the JDK's java.base module (KAVRIN_BENCH_JMOD, default the first
//     java.base.jmod under /usr/lib/jvm), which has over a thousand native methods.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/process_runner.h"
#include "collector/java/classfile/class_file_unpacker.h"
#include "collector/java/classfile/java_class_info.h"
#include "collector/java/classfile/java_class_parser.h"

namespace {

namespace fs = std::filesystem;
using namespace kavrin;

struct ClassSet {
  std::string source;  // what was extracted
  std::string error;   // why nothing was, when empty
  std::vector<std::string> paths;
  std::vector<std::string> contents;
  std::size_t bytes = 0;
};

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "kavrin_bench_class_XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

ScratchDir& scratch() {
  static ScratchDir dir;
  return dir;
}

std::string env_or(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::string(v) : fallback;
}

std::string default_jar() {
  std::string best;
  std::uintmax_t best_size = 0;
  for (const char* name : {"guava.jar", "wagon-http-shaded.jar", "guice.jar", "commons-lang3.jar", "commons-io.jar"}) {
    std::error_code ec;
    const fs::path p = fs::path("/usr/share/java") / name;
    const auto size = fs::file_size(p, ec);
    if (!ec && size > best_size) {
      best = p.string();
      best_size = size;
    }
  }
  return best;
}

std::string default_jmod() {
  std::error_code ec;
  std::vector<std::string> found;
  for (const auto& jvm : fs::directory_iterator("/usr/lib/jvm", ec)) {
    const fs::path p = jvm.path() / "jmods" / "java.base.jmod";
    if (fs::is_regular_file(p, ec)) found.push_back(p.string());
  }
  std::sort(found.begin(), found.end());
  return found.empty() ? "" : found.front();
}

ClassSet load_classes(const std::string& archive, const std::string& folder_name, bool is_jmod) {
  ClassSet set;
  set.source = archive;
  if (archive.empty() || scratch().path().empty()) {
    set.error = "no archive found (set KAVRIN_BENCH_JAR / KAVRIN_BENCH_JMOD)";
    return set;
  }
  const fs::path out = scratch().path() / folder_name;
  const std::vector<std::string> argv =
      is_jmod ? std::vector<std::string>{"jmod", "extract", "--dir", out.string(), archive}
              : std::vector<std::string>{"unzip", "-q", "-o", archive, "*.class", "-d", out.string()};
  const ProcessResult r = run_process(argv, {std::chrono::minutes(5), std::nullopt});
  if (!r.ok()) {
    set.error = argv.front() + " failed: " + r.err;
    return set;
  }
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(out, ec)) {
    if (!e.is_regular_file() || e.path().extension() != ".class") continue;
    set.paths.push_back(e.path().string());
  }
  std::sort(set.paths.begin(), set.paths.end());
  for (const auto& p : set.paths) {
    std::ifstream in(p, std::ios::binary);
    set.contents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    set.bytes += set.contents.back().size();
  }
  return set;
}

const ClassSet& jar_classes() {
  static const ClassSet set = load_classes(env_or("KAVRIN_BENCH_JAR", default_jar()), "jar", false);
  return set;
}

const ClassSet& jmod_classes() {
  static const ClassSet set = load_classes(env_or("KAVRIN_BENCH_JMOD", default_jmod()), "jmod", true);
  return set;
}

// What the archive parser does per member: open, read through the method
// table, report native methods.
void parse_files(benchmark::State& state, const ClassSet& set) {
  if (set.paths.empty()) {
    state.SkipWithError(set.error.c_str());
    return;
  }
  std::size_t natives = 0;
  for (auto _ : state) {
    natives = 0;
    for (const auto& p : set.paths) natives += JavaClassParser::parse_java_class_file(p).native_methods.size();
    benchmark::DoNotOptimize(natives);
  }
  state.SetLabel(set.source);
  state.counters["classes"] = static_cast<double>(set.paths.size());
  state.counters["native_methods"] = static_cast<double>(natives);
  state.counters["classes_per_second"] =
      benchmark::Counter(static_cast<double>(set.paths.size()), benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * set.bytes));
}

// Decoding alone, from bytes already in memory: the reader's own cost.
void unpack_memory(benchmark::State& state, const ClassSet& set) {
  if (set.contents.empty()) {
    state.SkipWithError(set.error.c_str());
    return;
  }
  for (auto _ : state) {
    for (const auto& bytes : set.contents) {
      MemoryStreamBuf buffer(bytes);
      ClassFileUnpacker unpacker(buffer);
      JavaClassInfo info;
      info.unpack(unpacker);
      benchmark::DoNotOptimize(info.methods.size());
    }
  }
  state.SetLabel(set.source);
  state.counters["classes_per_second"] =
      benchmark::Counter(static_cast<double>(set.contents.size()), benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * set.bytes));
}

// What the archive parser does per member read into memory, with the
// whole-table decoder (as before) or the reader that decodes only what the
// answer needs.
void answer_memory(benchmark::State& state, const ClassSet& set, bool whole_table) {
  if (set.contents.empty()) {
    state.SkipWithError(set.error.c_str());
    return;
  }
  std::size_t natives = 0;
  for (auto _ : state) {
    natives = 0;
    for (const auto& bytes : set.contents) {
      if (whole_table) {
        MemoryStreamBuf buffer(bytes);
        natives += JavaClassParser::parse_java_class_stream(buffer, JavaClassFile{}).native_methods.size();
      } else {
        natives += JavaClassParser::parse_java_class_bytes(bytes, "x").native_methods.size();
      }
    }
    benchmark::DoNotOptimize(natives);
  }
  state.SetLabel(set.source);
  state.counters["native_methods"] = static_cast<double>(natives);
  state.counters["classes_per_second"] =
      benchmark::Counter(static_cast<double>(set.contents.size()), benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * set.bytes));
}

void BM_ParseJarClassFiles(benchmark::State& state) { parse_files(state, jar_classes()); }
void BM_ParseJdkBaseClassFiles(benchmark::State& state) { parse_files(state, jmod_classes()); }
void BM_UnpackJarClassesInMemory(benchmark::State& state) { unpack_memory(state, jar_classes()); }
void BM_UnpackJdkBaseClassesInMemory(benchmark::State& state) { unpack_memory(state, jmod_classes()); }

void BM_WholeTableJarClassesInMemory(benchmark::State& state) { answer_memory(state, jar_classes(), true); }
void BM_WholeTableJdkBaseClassesInMemory(benchmark::State& state) { answer_memory(state, jmod_classes(), true); }
void BM_AnswerJarClassesInMemory(benchmark::State& state) { answer_memory(state, jar_classes(), false); }
void BM_AnswerJdkBaseClassesInMemory(benchmark::State& state) { answer_memory(state, jmod_classes(), false); }

BENCHMARK(BM_ParseJarClassFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseJdkBaseClassFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnpackJarClassesInMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnpackJdkBaseClassesInMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeTableJarClassesInMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeTableJdkBaseClassesInMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnswerJarClassesInMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnswerJdkBaseClassesInMemory)->Unit(benchmark::kMillisecond);

}  // namespace
