#pragma once
// The base of the report writers, the arguments they are built from and the
// data they write.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "format/kavrin_json/database_totals.h"
#include "format/kavrin_json/kavrin_entity.h"

namespace kavrin {

// The named arguments of GeneratorFactory::create_generator; a writer reads
// only those of its report type and format.
struct GeneratorArgs {
  std::string output_path;             // the report folder (all)
  std::string report_time;             // "%Y%m%d%H%M%S" (all)
  std::string code_line;               // stmt: the code-line text
  std::string user_template;           // stmt: the CSV template path
  DatabaseTotals database;             // stmt: the database inventory's totals and details
  std::string format_type;             // sbom: "html", "json" or "cyclonedx"
  std::string command_line;            // sbom html: the command-line summary
  std::vector<std::string> scan_path;  // sbom html: the scanned directories
  std::string config_path;             // sbom html: the configuration file path
  std::string ip_address;              // sbom json: the node's host address
};

// The root record itself, from which the JSON writer streams its text (the
// caller keeps it alive until generate_func has run), or its dictionary form
// with field-name keys, which the HTML and CSV writers read.
using ReportData = std::variant<std::reference_wrapper<const KavrinEntity>, nlohmann::ordered_json>;

class ReportGenerator {
 public:
  ReportGenerator(std::string output_path, std::string report_time);
  virtual ~ReportGenerator();
  ReportGenerator(const ReportGenerator&) = delete;
  ReportGenerator& operator=(const ReportGenerator&) = delete;

  // Writes the report into the report folder.
  virtual void generate_func();

  std::string output_path;
  std::string report_time;
};

}  // namespace kavrin
