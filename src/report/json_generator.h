#pragma once
// The intermediate JSON document "sbom.json".
#include <string>

#include "format/kavrin_json/kavrin_entity.h"
#include "report/report_generator.h"

namespace kavrin {

class JsonGenerator : public ReportGenerator {
 public:
  // The record must outlive generate_func: the text is streamed from it.
  JsonGenerator(std::string output_path, std::string ip_address, std::string report_time,
                const KavrinEntity& report_data);

  // "sbom.json" in the report folder, created or truncated, mode 0600: the
  // byte-order mark, then the formatted document text. Raises OsError.
  void generate_func() override;

  std::string ip_address;  // carried, not written
  const KavrinEntity& report_data;
};

}  // namespace kavrin
