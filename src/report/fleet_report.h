#pragma once
// One report of many scans: every report zip (also those inside a multi-node
// "_merged" zip) and stmt.csv below the inputs, read in memory, into
// "fleet.html", "fleet.json" and "fleet.csv" and a copy of each host's
// sbom.html under hosts/<host>/. What cannot be read is one failed input with
// its reason; the rest is reported.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kavrin {

// Verdict counts, worst first: incompatible, to be confirmed, after
// replacement, compatible.
using FleetCounts = std::array<std::size_t, 4>;

struct FleetHost {
  std::string name;     // the host folder's name, else the address of the zip name
  std::string address;  // from the zip name or the report, when known
  std::string source;   // the input it was read from (a zip inside a zip: "outer.zip!inner.zip")
  std::string page;     // hosts/<folder>/sbom.html relative to the output, or empty
  FleetCounts counts{};
  std::size_t components = 0;  // records with a verdict
  std::size_t stmt_rows = 0;
};

struct FleetFailure {
  std::string input;
  std::string reason;
};

struct FleetComponent {
  std::string category;
  std::string name;
  std::string version;
  int worst = 0;  // index into FleetCounts
  std::string reason;  // of the worst verdict, as its first host gives it
  std::vector<std::string> ids;
  std::vector<std::uint32_t> hosts;  // indexes into FleetSummary::hosts, ascending
};

struct FleetSummary {
  std::vector<FleetHost> hosts;
  std::vector<FleetFailure> failures;
  FleetCounts totals{};  // over every host's records
  // Components worst first, then by the number of hosts, then by name.
  std::vector<FleetComponent> components;
  std::vector<std::filesystem::path> written;  // the files written, in order
};

class FleetReport {
 public:
  // A member read into memory (sbom.json, sbom.html, stmt.csv, a report
  // zip inside a merged zip) may declare at most this many bytes.
  static constexpr std::uint64_t MAX_MEMBER_SIZE = 256ULL << 20;
  // The layout version written into fleet.json (docs/fleet-json.md).
  static constexpr int FLEET_JSON_VERSION = 1;
  // Hosts named with each blocker in fleet.html; fleet.json names them all.
  static constexpr std::size_t PAGE_BLOCKER_HOSTS = 50;

  // inputs: folders (walked, links not followed), report zips or stmt.csv
  // files. A folder of <fleet>/<host>/... names the host; a hosts.json
  // written there adds its failed and unreachable hosts as failed inputs.
  explicit FleetReport(std::vector<std::filesystem::path> inputs);

  // Reads every input and writes the reports into output (created when
  // missing). Input faults are failures of the summary; a report that
  // cannot be written is an OsError.
  FleetSummary write(const std::filesystem::path& output);

  // A report zip of a known host, read after the inputs.
  void add_input(std::filesystem::path zip, std::string host) { named_.emplace_back(std::move(zip), std::move(host)); }

  // An input known to be missing (a node whose scan failed), listed with
  // the failed inputs.
  void add_failure(std::string input, std::string reason) {
    known_failures_.push_back({std::move(input), std::move(reason)});
  }

  // Hosts read at the same time (default: up to 4, one per core).
  void set_jobs(unsigned jobs) { jobs_ = jobs == 0 ? 1 : jobs; }

  // The text for standard output, names escaped.
  static std::string summary_text(const FleetSummary& summary);

 private:
  std::vector<std::filesystem::path> inputs_;
  unsigned jobs_ = 0;
  std::vector<FleetFailure> known_failures_;
  std::vector<std::pair<std::filesystem::path, std::string>> named_;
};

}  // namespace kavrin
