// The hardware records of a whole sbom scan on this machine, checked against
// what nproc and uname report here.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "package_runner.h"

namespace kavrin::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string trimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

class HardwareInventory : public PackageTest {};

TEST_F(HardwareInventory, SbomListsTheProcessorAsThisMachineReportsIt) {
  TempDir scanned;
  TempDir out;
  scanned.write("readme.txt", "nothing to find here\n");
  const RunResult run = package->kavrin(
      {"-c", "sbom", "-f", "json", "-d", scanned.path().string(), "-o", out.path().string()},
      {.timeout = std::chrono::seconds(500)});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.err.find("Start parsing hardware info ..."), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Parsing hardware info succeed."), std::string::npos) << run.err;

  json doc;
  for (const auto& entry : fs::directory_iterator(out.path()))
    if (entry.is_directory()) doc = json::parse(read_file(entry.path() / "sbom.json").substr(3));  // after the BOM
  ASSERT_TRUE(doc.contains("artifacts")) << run.out;

  std::vector<json> hardware;
  for (const json& a : doc.at("artifacts"))
    if (a.value("foundBy", "") == "get_hardware_info") hardware.push_back(a);
  ASSERT_FALSE(hardware.empty());
  const json& cpu = hardware.front();
  EXPECT_EQ(cpu.at("name"), "CPU");
  EXPECT_EQ(cpu.at("category"), "HARDWARE");
  EXPECT_EQ(cpu.at("metadataType"), "HARDWARE_CPU");
  const RunResult nproc = run_command({"/usr/bin/nproc", "--all"});
  const RunResult machine = run_command({"/usr/bin/uname", "-m"});
  ASSERT_EQ(nproc.status, 0);
  ASSERT_EQ(machine.status, 0);
  EXPECT_EQ(std::to_string(cpu.at("metadata").at("number").get<long long>()), trimmed(nproc.out));
  EXPECT_EQ(cpu.at("metadata").at("architecture"), trimmed(machine.out));
  const std::string verdict = trimmed(machine.out).find("x86") != std::string::npos ? "可兼容" : "已兼容";
  for (const json& a : hardware) {
    SCOPED_TRACE(a.dump());
    EXPECT_EQ(a.at("metadata").at("compatibility"), verdict);
    EXPECT_EQ(a.at("metadata").at("type"), "商业");
    // Memory and disk sizes are byte counts written as text.
    const json& size = a.at("metadata").at("size");
    ASSERT_TRUE(size.is_string());
    if (a.at("name") != "CPU") {
      EXPECT_EQ(size.get<std::string>().find_first_not_of("0123456789"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace kavrin::test
