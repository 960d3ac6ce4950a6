#pragma once
// The self-contained HTML report "sbom.html": the report data object built
// from the root record's dictionary form, injected into the delivered template.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/report_generator.h"

namespace kavrin {

// What was scanned and with which configuration, as the task information shows it.
struct HtmlPathInfo {
  std::vector<std::string> scan_path;
  std::string config_path;
};

class HtmlGenerator : public ReportGenerator {
 public:
  // report_data: the root record's dictionary form with field-name keys.
  HtmlGenerator(std::string output_path, std::string command_line, HtmlPathInfo path_info, std::string report_time,
                nlohmann::ordered_json report_data);

  // Builds the data, reads the template (an OsError when it cannot be read
  // ends the run) and writes "sbom.html", mode 0600; a failure to write it
  // is logged and the run goes on.
  void generate_func() override;

  // {"html_report": {...}} with its keys in the report's order.
  nlohmann::ordered_json build_report_data() const;

  // The template with every "%kavrinData%" replaced by the data on one line,
  // ASCII only, with <, > and & as \u escapes so that no text from the
  // scanned host can close the script element it lands in.
  static std::string render(const std::string& template_text, const nlohmann::ordered_json& data);

  // The page's starting language for a LANG value: "zh" for zh*, else "en"
  // (also without LANG). The page switches between both either way.
  static std::string_view page_language(const char* lang);

  // Tests: the folder the template is read from instead of <install root>/resources.
  static void set_template_folder(std::optional<std::filesystem::path> folder);
  // Where the page templates are read from: that folder when set, else
  // <install root>/resources.
  static std::filesystem::path template_folder();

  std::string command_line;
  HtmlPathInfo path_info;
  nlohmann::ordered_json report_data;
};

}  // namespace kavrin
