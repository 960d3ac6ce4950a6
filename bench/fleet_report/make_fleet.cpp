// Writes a synthetic fleet folder: <folder>/host-NNNN/kavrin_<address>_<time>.zip
// per host, each holding a sbom.json of a few hundred to a few thousand
// components (with a file and a relationship each, as real reports have)
// and a sbom.html of the same data. The components come from one shared
// pool, the common ones on most hosts, so the fleet report has real merging
// to do. The same arguments always give the same fleet.
//   make_fleet <folder> <hosts> [seed]
// With --floor it instead reads the fleet back the cheapest way, on one
// thread: every member of every zip below the folder inflated in memory and
// dropped, the byte-work floor of any report over those zips.
//   make_fleet --floor <folder>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fleet_fixtures.h"

namespace fs = std::filesystem;
using kavrin::test::FleetComponentSpec;

namespace {

constexpr std::size_t POOL = 20000;
const char* const CATEGORIES[] = {"APP_JAVA", "APP_JAVA", "APP_JAVA", "OS_PACKAGE", "OS_PACKAGE", "MIDDLEWARE",
                                  "RUNTIME_JAVA", "DATABASE", "NATIVE_BINARY"};

// A component's verdict is its own; a few hosts judge it otherwise (another
// architecture of its native part, say).
FleetComponentSpec pool_component(std::size_t index, std::mt19937_64& host_random) {
  std::mt19937_64 own(index * 7919 + 17);
  FleetComponentSpec c;
  c.category = CATEGORIES[own() % std::size(CATEGORIES)];
  c.name = "component-" + std::to_string(index);
  c.version = std::to_string(own() % 10) + "." + std::to_string(own() % 30) + "." + std::to_string(own() % 100);
  const unsigned roll = static_cast<unsigned>(own() % 1000);
  int verdict = roll < 4 ? 0 : roll < 15 ? 1 : roll < 60 ? 2 : 3;
  if (verdict == 3 && host_random() % 500 == 0) verdict = 1;
  static const char* const WORDS[] = {"不兼容", "待确认", "可兼容", "已兼容"};
  c.verdict = WORDS[verdict];
  if (verdict < 3)
    c.reason = c.name + " " + c.version + " ships native code for x86_64 only (libnative" + std::to_string(index) +
               ".so); no aarch64 build is known for this version";
  return c;
}

void make_host(const fs::path& folder, std::size_t host, std::uint64_t seed) {
  std::mt19937_64 random(seed * 1000003 + host);
  const std::size_t count = 300 + random() % 2700;
  std::vector<std::size_t> picked;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  while (picked.size() < count) {
    // Skewed: low indexes (the common libraries) on most hosts.
    const double u = unit(random);
    picked.push_back(static_cast<std::size_t>(u * u * u * POOL));
  }
  std::sort(picked.begin(), picked.end());
  picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
  std::vector<FleetComponentSpec> components;
  for (std::size_t index : picked) components.push_back(pool_component(index, random));
  const std::string address = "10." + std::to_string(host / 65536 % 256) + "." + std::to_string(host / 256 % 256) +
                              "." + std::to_string(host % 256);
  const std::string json = kavrin::test::make_sbom_json(address, components);
  char name[32];
  std::snprintf(name, sizeof name, "host-%04zu", host);
  const fs::path dir = folder / name;
  fs::create_directories(dir);
  const fs::path zip = dir / kavrin::test::report_zip_name(address);
  const std::string report = zip.stem().string();
  kavrin::test::make_member_zip(
      zip, {{report + "/sbom.json", json},
            {report + "/sbom.html", "<!DOCTYPE html><html><body><script type=\"application/json\">" + json.substr(3) +
                                        "</script></body></html>"}});
}

int byte_floor(const fs::path& folder) {
  std::uint64_t zips = 0, bytes = 0;
  std::vector<char> buffer(1 << 20);
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".zip") continue;
    int error = 0;
    zip_t* zip = zip_open(entry.path().c_str(), ZIP_RDONLY, &error);
    if (!zip) continue;
    ++zips;
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
      zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
      if (!file) continue;
      for (zip_int64_t got; (got = zip_fread(file, buffer.data(), buffer.size())) > 0;) bytes += static_cast<std::uint64_t>(got);
      zip_fclose(file);
    }
    zip_discard(zip);
  }
  std::printf("zips %llu, %llu bytes inflated\n", static_cast<unsigned long long>(zips),
              static_cast<unsigned long long>(bytes));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--floor") return byte_floor(argv[2]);
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_fleet <folder> <hosts> [seed]\n");
    return 2;
  }
  const fs::path folder = argv[1];
  const std::size_t hosts = std::strtoul(argv[2], nullptr, 10);
  const std::uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1U, 4U);
  for (unsigned t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      for (std::size_t host; (host = next++) < hosts;) make_host(folder, host, seed);
    });
  for (auto& worker : workers) worker.join();
  return 0;
}
