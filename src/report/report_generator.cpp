#include "report/report_generator.h"

#include <utility>

namespace kavrin {

ReportGenerator::ReportGenerator(std::string output_path, std::string report_time)
    : output_path(std::move(output_path)), report_time(std::move(report_time)) {}

ReportGenerator::~ReportGenerator() = default;

void ReportGenerator::generate_func() {}

}  // namespace kavrin
