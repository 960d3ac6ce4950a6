#pragma once
// The one-line statement of the system, "stmt.csv", filled from the user's
// two-row template.
#include <nlohmann/json.hpp>
#include <string>

#include "format/kavrin_json/database_totals.h"
#include "report/report_generator.h"

namespace kavrin {

class CsvGenerator : public ReportGenerator {
 public:
  static constexpr const char* SERVER_COUNT_LABEL = "服务器（虚拟机）数量";

  // report_data: the root record's dictionary form with field-name keys.
  CsvGenerator(std::string output_path, std::string user_template, std::string report_time,
               nlohmann::ordered_json report_data, std::string code_line, DatabaseTotals database = {});

  // Re-reads the template and writes "stmt.csv" (byte-order mark, "\r\n"
  // rows, mode 0400) when its real path lies inside the report folder's.
  // A statement already there, from an earlier run into the same folder, is
  // replaced whole: the new file is written beside it and renamed over it, so
  // the read-only file is never opened for writing. Raises OsError for the
  // template or the file, KavrinError for a template that is no longer UTF-8
  // text of two rows.
  void generate_func() override;

  std::string user_template;
  nlohmann::ordered_json report_data;
  std::string code_line;
  DatabaseTotals database;
};

}  // namespace kavrin
