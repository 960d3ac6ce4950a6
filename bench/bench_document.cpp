// Serialising a large document: 100,000 artifacts, each with an evidence
// file and a relationship, to the formatted sbom.json text and to the
// CycloneDX bill of materials.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>

#include "format/kavrin_json/identifiers.h"
#include "format/kavrin_json/kavrin_entity.h"
#include "report/cyclonedx_generator.h"

namespace {

using namespace kavrin;

KavrinEntity make_document(std::size_t count) {
  KavrinEntity root;
  root.annotations.command = CommandEnum::SBOM;
  root.node_info.host_ip = "10.0.0.5";
  for (std::size_t i = 0; i < count; ++i) {
    JavaApp app;
    app.architecture = ComponentMetadataElementArchitectureEnum::ARCHITECTURE_AGNOSTIC;
    app.compatibility = ComponentMetadataElementCompatibilityEnum::FULLY_COMPATIBLE;
    app.supplier = "Apache Software Foundation";
    app.type = ComponentMetadataElementTypeEnum::COMMUNITY;
    app.version = "5.3." + std::to_string(i % 50);
    app.purl = "pkg:maven/org.example/lib-" + std::to_string(i) + "@" + app.version;
    Component c;
    c.category = CategoryEnum::APP_JAVA;
    c.found_by = "java-archive";
    c.metadata = app;
    c.metadata_type = ComponentMetadataTypeEnum::JAVA_JAR;
    c.name = "lib-" + std::to_string(i);
    c.type = ComponentTypeEnum::JAVA_ARCHIVE;
    c.id = gen_artifact_uuid();
    File f;
    f.location.path = "/opt/app/WEB-INF/lib/lib-" + std::to_string(i) + ".jar";
    f.location.id = gen_path_sha1(f.location.path);
    f.type = FileTypeEnum::ARCHIVE;
    FileMetadataEntry meta;
    meta.check_sum.value = std::string(64, 'a');
    meta.size = 123456;
    meta.mode = 0100644;
    f.file_metadata = meta;
    Relationship r;
    r.child_id = f.location.id;
    r.parent_id = c.id;
    r.type = RelationshipTypeEnum::EVIDENT_BY;
    root.artifacts.push_back(std::move(c));
    root.files.push_back(std::move(f));
    root.artifact_relationships.push_back(std::move(r));
  }
  return root;
}

long max_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_SerialiseDocument(benchmark::State& state) {
  const KavrinEntity root = make_document(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = get_json_str(root);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["output_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
  state.counters["max_rss_MiB"] = static_cast<double>(max_rss_kib()) / 1024.0;
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_SerialiseDocument)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The way the report writer uses it: pieces of about a megabyte to a file.
void BM_StreamDocument(benchmark::State& state) {
  const KavrinEntity root = make_document(static_cast<std::size_t>(state.range(0)));
  std::FILE* sink = std::fopen("/dev/null", "wb");
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    write_json_str(root, true, [&](std::string_view piece) {
      bytes += piece.size();
      std::fwrite(piece.data(), 1, piece.size(), sink);
    });
  }
  std::fclose(sink);
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_StreamDocument)->Arg(100000)->Unit(benchmark::kMillisecond);

// sbom.cdx.json as its writer streams it, with every archive also held by a
// parent archive, so that the dependency graph is as large as the list.
void BM_StreamCycloneDx(benchmark::State& state) {
  KavrinEntity root = make_document(static_cast<std::size_t>(state.range(0)));
  for (std::size_t i = 1; i < root.artifacts.size(); ++i) {
    Relationship r;
    r.parent_id = root.artifacts[(i - 1) / 8].id;
    r.child_id = root.artifacts[i].id;
    r.type = RelationshipTypeEnum::CONTAINS;
    root.artifact_relationships.push_back(std::move(r));
  }
  std::FILE* sink = std::fopen("/dev/null", "wb");
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    write_cyclonedx(root, [&](std::string_view piece) {
      bytes += piece.size();
      std::fwrite(piece.data(), 1, piece.size(), sink);
    });
  }
  std::fclose(sink);
  state.counters["output_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
  state.counters["max_rss_MiB"] = static_cast<double>(max_rss_kib()) / 1024.0;
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_StreamCycloneDx)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_DictionaryForm(benchmark::State& state) {
  const KavrinEntity root = make_document(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(get_cls_dict(root));
}
BENCHMARK(BM_DictionaryForm)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
