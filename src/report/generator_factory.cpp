#include "report/generator_factory.h"

#include <stdexcept>
#include <utility>

#include "report/csv_generator.h"
#include "report/cyclonedx_generator.h"
#include "report/html_generator.h"
#include "report/json_generator.h"

namespace kavrin {

namespace {

// The dictionary form, taking it from the record when the caller gave that.
nlohmann::ordered_json take_dict(ReportData& data) {
  if (auto* dict = std::get_if<nlohmann::ordered_json>(&data)) return std::move(*dict);
  return get_cls_dict(std::get<std::reference_wrapper<const KavrinEntity>>(data).get());
}

}  // namespace

std::unique_ptr<ReportGenerator> GeneratorFactory::create_generator(std::string_view report_type,
                                                                    const GeneratorArgs& args, ReportData data) {
  if (report_type == "stmt")
    return std::make_unique<CsvGenerator>(args.output_path, args.user_template, args.report_time, take_dict(data),
                                          args.code_line, args.database);
  if (report_type == "sbom") {
    if (args.format_type == "cyclonedx") {
      const auto* record = std::get_if<std::reference_wrapper<const KavrinEntity>>(&data);
      if (record == nullptr) throw std::invalid_argument("the CycloneDX report is written from the root record");
      return std::make_unique<CycloneDxGenerator>(args.output_path, args.report_time, record->get());
    }
    if (args.format_type == "json") {
      const auto* record = std::get_if<std::reference_wrapper<const KavrinEntity>>(&data);
      // The document text is streamed from the record; a dictionary would
      // have lost its camel-case keys and order.
      if (record == nullptr) throw std::invalid_argument("the JSON report is written from the root record");
      return std::make_unique<JsonGenerator>(args.output_path, args.ip_address, args.report_time, record->get());
    }
    return std::make_unique<HtmlGenerator>(args.output_path, args.command_line,
                                           HtmlPathInfo{args.scan_path, args.config_path}, args.report_time,
                                           take_dict(data));
  }
  return nullptr;
}

}  // namespace kavrin
