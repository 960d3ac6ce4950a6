// The three Java application profile scanners over the configuration members
// of a Spring Boot fat jar, as the archive parser hands them over: extracted
// files with their paths inside the archive. The members are written once
// into a temporary folder; each iteration scans them into a fresh report
// folder with the shipped rule files. A second benchmark reads one YAML file
// just under the 20 MiB limit.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "collector/profile/profile_files.h"
#include "collector/profile/profile_parsers.h"
#include "collector/profile/rule_engine_context.h"
#include "collector/profile/scan_rule.h"

namespace {

namespace fs = std::filesystem;
using namespace kavrin;

fs::path temp_folder(const char* name) {
  std::string pattern = (fs::temp_directory_path() / name).string() + "_XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  return pattern;
}

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

std::string yaml_member(int n) {
  std::string text = "spring:\n  datasource:\n    url: jdbc:mysql://app:pw" + std::to_string(n) +
                     "@db" + std::to_string(n) + ":3306/shop?useSSL=false\n    username: app\n    password: pw" +
                     std::to_string(n) + "\n  redis:\n    host: cache\n    port: 6379\nserver:\n  port: 8080\n";
  for (int i = 0; i < 40; ++i) text += "app" + std::to_string(i) + ":\n  feature: on\n  limit: " + std::to_string(i) + "\n";
  return text;
}

// 500 members: application-<n>.yml and .properties, Spring XML and MyBatis files.
std::vector<JavaMemberInfo> fat_jar_members(const fs::path& root) {
  std::vector<JavaMemberInfo> members;
  for (int n = 0; n < 500; ++n) {
    std::string name;
    std::string text;
    switch (n % 4) {
      case 0:
        name = "application-p" + std::to_string(n) + ".yml";
        text = yaml_member(n);
        break;
      case 1:
        name = "application-p" + std::to_string(n) + ".properties";
        text = "server.port=8080\nspring.datasource.password=pw\nspring.datasource.url=jdbc:mysql://db/app?user=a&password=b\n";
        for (int i = 0; i < 60; ++i) text += "app.setting" + std::to_string(i) + "=" + std::to_string(i) + "\n";
        break;
      case 2:
        name = "spring-context-" + std::to_string(n) + ".xml";
        text = "<beans>\n  <bean id=\"ds\">\n    <property name=\"url\" value=\"jdbc:mysql://db/app\"/>\n"
               "    <property name=\"password\" value=\"pw\"/>\n  </bean>\n</beans>\n";
        break;
      default:
        name = "mybatis-config-" + std::to_string(n) + ".xml";
        text = "<configuration><environments default=\"d\"><environment id=\"d\"><dataSource type=\"POOLED\">\n"
               "<property name=\"password\" value=\"pw\"/></dataSource></environment></environments></configuration>\n";
    }
    const fs::path file = root / "BOOT-INF/classes" / name;
    write(file, text);
    members.push_back({file.string(), "app.jar/BOOT-INF/classes/" + name, 0});
  }
  return members;
}

void BM_FatJarProfiles(benchmark::State& state) {
  set_scan_rule_root(KAVRIN_SOURCE_DIR);
  const fs::path root = temp_folder("kavrin_bench_profiles");
  const std::vector<JavaMemberInfo> members = fat_jar_members(root / "extract");
  std::size_t records = 0;
  int round = 0;
  for (auto _ : state) {
    const fs::path report = root / ("report" + std::to_string(round++));
    fs::create_directories(report);
    for (auto& strategy : load_java_app_strategy()) {
      RuleEngineContext context(std::move(strategy));
      records += context.execute_java_app_rule(CategoryEnum::APP_JAVA, ComponentMetadataTypeEnum::APP_JAVA_PROFILES,
                                               members, report.string())
                     .artifacts.size();
    }
    state.PauseTiming();
    fs::remove_all(report);
    state.ResumeTiming();
  }
  state.counters["members"] = static_cast<double>(members.size());
  state.counters["records/iter"] = static_cast<double>(records) / static_cast<double>(state.iterations());
  fs::remove_all(root);
}
BENCHMARK(BM_FatJarProfiles)->Unit(benchmark::kMillisecond);

void BM_LargeYaml(benchmark::State& state) {
  const fs::path root = temp_folder("kavrin_bench_yaml");
  const fs::path file = root / "application.yml";
  {
    std::ofstream out(file, std::ios::binary);
    std::size_t size = 0;
    for (int n = 0; size < MAX_PROFILE_FILE_SIZE - 4096; ++n) {
      const std::string block = "group" + std::to_string(n) + ":\n  host: h" + std::to_string(n) +
                                "\n  port: 80\n  list:\n    - a\n    - b\n";
      out << block;
      size += block.size();
    }
  }
  std::size_t entries = 0;
  for (auto _ : state) entries = parse_yaml_file(file).size();
  state.counters["entries"] = static_cast<double>(entries);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(file)));
  fs::remove_all(root);
}
BENCHMARK(BM_LargeYaml)->Unit(benchmark::kMillisecond);

}  // namespace
