#include "report/json_generator.h"

#include <fcntl.h>

#include <filesystem>
#include <string_view>
#include <utility>

#include "log/logger_generator.h"
#include "options/command_line.h"
#include "report/report_file.h"

namespace kavrin {

JsonGenerator::JsonGenerator(std::string output_path, std::string ip_address, std::string report_time,
                             const KavrinEntity& report_data)
    : ReportGenerator(std::move(output_path), std::move(report_time)),
      ip_address(std::move(ip_address)),
      report_data(report_data) {}

void JsonGenerator::generate_func() {
  const std::string json_file_path = (std::filesystem::path(output_path) / "sbom.json").string();
  // O_NOFOLLOW: a link planted in a report folder that already existed must
  // not make us truncate the file it points to.
  ReportFile file(json_file_path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  file.write(UTF8_BOM);
  // Piece by piece: the text of a large document is never held whole.
  write_json_str(report_data, true, [&](std::string_view piece) { file.write(piece); });
  file.close();

  if (CommandLine::check_multi_node())
    LoggerGenerator::info("Json file is created successfully. The file is located in " + json_file_path + ".",
                          LoggerGenerator::LOG_FILE, true);
}

}  // namespace kavrin
