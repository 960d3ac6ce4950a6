#pragma once
// Picks the report writer for a command and format.
#include <memory>
#include <string_view>

#include "report/report_generator.h"

namespace kavrin {

class GeneratorFactory {
 public:
  GeneratorFactory() = delete;

  // "stmt": the CSV writer; "sbom": the JSON writer for format "json", the
  // CycloneDX writer for "cyclonedx", the HTML writer otherwise; nullptr for any other report type. Throws
  // std::invalid_argument when the data is not of the kind the writer reads.
  static std::unique_ptr<ReportGenerator> create_generator(std::string_view report_type, const GeneratorArgs& args,
                                                           ReportData data);
};

}  // namespace kavrin
