/*
 * Fills a one-line CSV statement from a user's two-row template: the first row gives the column
 * labels and the second names a variable per column. The variables come from the report data, the
 * machine the program runs on and the database totals. generate_func reads the template, collects
 * the variables, fills the cells, checks where the target really leads and only then replaces the
 * file. An unknown variable gives an empty cell, a bad template raises an exception, and a target
 * outside the report folder is logged and skipped.
 */
#include "report/csv_generator.h"

#include <fcntl.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/csv.h"
#include "base/text_util.h"
#include "collector/os/os_release.h"
#include "collector/util/file_util.h"
#include "error/kavrin_error.h"
#include "error/os_error.h"
#include "format/kavrin_json/enums.h"
#include "log/logger_generator.h"
#include "options/command_line.h"
#include "report/report_file.h"

namespace kavrin {

namespace fs = std::filesystem;

namespace {

using Type = ComponentMetadataTypeEnum;

// Java runtimes, Redis and unclassified databases count as middleware here.
constexpr std::array MIDDLEWARE_TYPES = {
    Type::MIDDLEWARE_MQ_OTHER,     Type::MIDDLEWARE_MQ_TONGLINKQ,
    Type::MIDDLEWARE_MQ_KAFKA,     Type::MIDDLEWARE_WEB_OTHER,
    Type::MIDDLEWARE_WEB_TOMCAT,   Type::MIDDLEWARE_WEB_NGINX,
    Type::MIDDLEWARE_WEB_WEBLOGIC, Type::MIDDLEWARE_WEB_TONGWEB,
    Type::MIDDLEWARE_WEB_APUSIC_APPLICATION_SERVER, Type::MIDDLEWARE_WEB_WEBSPHERE,
    Type::JAVA_RUNTIME_BINARY,     Type::JAVA_RUNTIME_BINARY_ORACLE,
    Type::JAVA_RUNTIME_BINARY_IBM, Type::JAVA_RUNTIME_BINARY_OPENJDK,
    Type::DATABASE_OTHER,          Type::DATABASE_REDIS,
};

// Types listed under dbType. The two lists share no entry; collect_variables gives middleware
// precedence, so a type added to both would be listed as middleware only. A type in neither is
// left out of the statement.
constexpr std::array DATABASE_TYPES = {
    Type::DATABASE_MYSQL, Type::DATABASE_ORACLE, Type::DATABASE_GAUSSDB,        Type::DATABASE_OPENGAUSS,
    Type::DATABASE_DM,    Type::DATABASE_MONGODB, Type::DATABASE_VASTBASE_G100, Type::DATABASE_POSTGRESQL,
};

template <std::size_t N>
bool is_one_of(const std::array<Type, N>& types, std::string_view metadata_type) {
  for (const Type type : types)
    if (enum_value(type) == metadata_type) return true;
  return false;
}

// The text under key of a mapping; empty when there is none.
std::string text_at(const nlohmann::ordered_json& mapping, const char* key) {
  if (!mapping.is_object()) return "";
  const auto it = mapping.find(key);
  return it != mapping.end() && it->is_string() ? it->get<std::string>() : "";
}

// Returns a reference into mapping, or to one shared null value when there is nothing under key.
// text_at and member both accept that null, so lookups can be chained without a check in between.
// The result must not outlive mapping.
const nlohmann::ordered_json& member(const nlohmann::ordered_json& mapping, const char* key) {
  static const nlohmann::ordered_json none;
  if (!mapping.is_object()) return none;
  const auto it = mapping.find(key);
  return it != mapping.end() ? *it : none;
}

// Distinct texts in first-seen order, joined with ",".
class DistinctList {
 public:
  void add(std::string text) {
    // Adding "a-1", "b-2" and "a-1" joins to "a-1,b-2".
    for (const auto& known : items_)
      if (known == text) return;
    items_.push_back(std::move(text));
  }
  std::string joined() const { return join(items_, ","); }

 private:
  std::vector<std::string> items_;
};

// Returns exactly two rows, so the caller may index 0 and 1 unchecked. The lengths of the two rows
// are not compared here.
std::vector<CsvRow> read_template(const std::string& path) {
  const std::string content = read_input_file(path);
  if (!is_valid_utf8(content)) throw KavrinError("The template file has an incorrect encoding format. Please use UTF-8.");
  std::vector<CsvRow> rows;
  try {
    rows = read_csv(content, true);
  } catch (const CsvError& e) {
    throw KavrinError("Template: " + path + " cannot be read as CSV: " + e.what() + ".");
  }
  if (rows.size() != 2)
    throw KavrinError("The template file must contain 2 lines: the column names and, for each column, a value.");
  return rows;
}

// "${ cpu Cores }" -> "cpuCores"
std::string variable_name(std::string_view cell) {
  // The markers go independently, so "${cpuCores}" and plain "cpuCores" name the same variable.
  // They must stand at the very ends of the cell, because they are tested before the blanks are
  // removed.
  if (starts_with(cell, "${")) cell.remove_prefix(2);
  if (ends_with(cell, "}")) cell.remove_suffix(1);
  return remove_whitespace(cell);
}

std::string scalar_text(const nlohmann::ordered_json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  if (value.is_null()) return "None";
  // Numbers and arrays come out as compact JSON, such as [1,2].
  return value.dump();
}

// For each key, in order: a line end, two blanks per level and the key; a
// nested mapping follows one level deeper, any other value as ": " and its text.
void append_outline(const nlohmann::ordered_json& mapping, std::size_t level, std::string& out) {
  // {"a":{"b":1}} at level 0 gives "\na\n  b: 1". The text starts with a line end, and an empty
  // nested mapping leaves just its key.
  for (const auto& [key, value] : mapping.items()) {
    out += '\n';
    out.append(2 * level, ' ');
    out += key;
    if (value.is_object()) {
      append_outline(value, level + 1, out);
    } else {
      out += ": ";
      out += scalar_text(value);
    }
  }
}

std::string total_memory_text() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return "";
  // totalram counts units of mem_unit bytes: 4194304 units of 4096 bytes are 17179869184 bytes.
  // The cast comes before the product so that it is computed in 64 bits even where long has 32.
  return convert_size(static_cast<std::int64_t>(info.totalram) * info.mem_unit, false);
}

std::string cpu_cores_text() {
  const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
  return cores > 0 ? std::to_string(cores) : "";
}

// Builds the names a template may use. Without database totals or details, dbSize, dbObjs and db
// are absent rather than empty; generate_func writes an empty cell either way.
std::unordered_map<std::string, std::string> collect_variables(const nlohmann::ordered_json& report_data,
                                                               const std::string& code_line,
                                                               const DatabaseTotals& database) {
  std::unordered_map<std::string, std::string> variables;

  DistinctList middleware;
  DistinctList db_types;
  const nlohmann::ordered_json& artifacts = member(report_data, "artifacts");
  if (artifacts.is_array()) {
    for (const auto& artifact : artifacts) {
      const std::string metadata_type = text_at(artifact, "metadata_type");
      const bool is_middleware = is_one_of(MIDDLEWARE_TYPES, metadata_type);
      if (!is_middleware && !is_one_of(DATABASE_TYPES, metadata_type)) continue;
      // Name and version are joined before the duplicate check, so two versions of one product are
      // both listed while a second copy of the same version is not. A missing version leaves the
      // hyphen, as in "name-".
      std::string entry = text_at(artifact, "name") + "-" + text_at(member(artifact, "metadata"), "version");
      (is_middleware ? middleware : db_types).add(std::move(entry));
    }
  }
  variables["middleware"] = middleware.joined();
  variables["dbType"] = db_types.joined();

  const nlohmann::ordered_json& node_info = member(report_data, "node_info");
  variables["ip"] = text_at(node_info, "host_ip");
  variables["hostName"] = text_at(node_info, "hostname");
  variables["cpuCores"] = cpu_cores_text();
  variables["memory"] = total_memory_text();
  // Built for Linux: the distribution name. A Windows build reports the
  // system name, "-" and the system version instead.
  variables["osSystem"] = get_kernel_supplier_enum();
  variables["codeLine"] = code_line;

  if (!database.totals.empty()) {
    std::string sizes;
    std::string objects;
    // Every host ends with ",\n", the last one too, so the cell holds one line per host.
    for (const auto& total : database.totals) {
      sizes += total.host + ": " + convert_size(total.total_size) + ",\n";
      objects += total.host + ": " + std::to_string(total.total_objs) + ",\n";
    }
    variables["dbSize"] = std::move(sizes);
    variables["dbObjs"] = std::move(objects);
  }
  if (database.details.is_object() && !database.details.empty()) {
    std::string outline;
    append_outline(database.details, 0, outline);
    variables["db"] = std::move(outline);
  }
  return variables;
}

// os.path.realpath: links resolved as far as they lead, also at the last
// component when its target does not exist.
fs::path real_path(fs::path path) {
  // As many links as the kernel follows before giving up with ELOOP.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) break;
    const fs::path target = fs::read_symlink(path, ec);
    if (ec) break;
    // A relative target counts from the link's own folder, not from the working directory:
    // /r/s.csv pointing to ../x becomes /r/../x, which is folded to /x below.
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  std::error_code ec;
  // This resolves the part of the path that exists and normalizes the rest. It would leave a link
  // with a missing target unresolved, which is why the loop above follows the last component by
  // hand.
  fs::path resolved = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : resolved;
}

// Compares names only, so both paths must be resolved beforehand. For folder /r, /r/s.csv gives
// "s.csv" and passes; /x gives "../x" and the folder itself gives ".", and both fail.
bool lies_inside(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_relative(folder);
  return !relative.empty() && relative != "." && *relative.begin() != "..";
}

// A new read-only file at target with the content, replacing what stood
// there. The content goes into a new file beside it first, so neither an
// existing read-only statement nor what a link there points to is written
// through, and readers see the old file or the new one, never half of one.
void replace_with_new_file(const fs::path& target, std::string_view content, unsigned mode) {
  // The temporary file shares the target's folder so that the rename stays within one file system,
  // where it is atomic.
  const std::string base = "." + target.filename().string() + "." + std::to_string(::getpid()) + ".";
  for (int attempt = 0;; ++attempt) {
    const fs::path temporary = target.parent_path() / (base + std::to_string(attempt));
    // Removes the temporary file on every exit by exception, but only once this call has created
    // it; armed too early, it would delete a file belonging to someone else.
    struct Remover {
      const fs::path& path;
      bool armed = false;
      ~Remover() {
        if (armed) ::unlink(path.c_str());
      }
    } remover{temporary};
    try {
      // O_EXCL makes an existing name fail instead of being reused. A read-only mode does not
      // hinder the writes below, as permissions are checked when a file is opened and this
      // descriptor is already writable.
      ReportFile file(temporary.string(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
      remover.armed = true;
      file.write(content);
      file.close();
    } catch (const OsError& error) {
      if (error.err() == EEXIST && !remover.armed && attempt < 100) continue;  // a leftover of another run
      throw;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) throw OsError(errno, target.string());
    remover.armed = false;
    return;
  }
}

}  // namespace

CsvGenerator::CsvGenerator(std::string output_path, std::string user_template, std::string report_time,
                           nlohmann::ordered_json report_data, std::string code_line, DatabaseTotals database)
    : ReportGenerator(std::move(output_path), std::move(report_time)),
      user_template(std::move(user_template)),
      report_data(std::move(report_data)),
      code_line(std::move(code_line)),
      database(std::move(database)) {}

void CsvGenerator::generate_func() {
  const std::vector<CsvRow> rows = read_template(user_template);
  const CsvRow& labels = rows[0];
  const CsvRow& cells = rows[1];
  const auto variables = collect_variables(report_data, code_line, database);

  CsvRow values;
  values.reserve(labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i) {
    std::string value;
    // The labels decide the number of columns: a missing cell gives an empty value and surplus
    // cells are ignored.
    if (i < cells.size() && !cells[i].empty()) {
      const auto found = variables.find(variable_name(cells[i]));
      if (found != variables.end()) value = found->second;
    }
    // The column with this label holds 1 whatever its template cell says.
    if (labels[i] == SERVER_COUNT_LABEL) value = "1";
    values.push_back(std::move(value));
  }

  const fs::path csv_file = fs::path(output_path) / "stmt.csv";
  std::error_code ec;
  // Needs an existing folder; a missing one raises OsError here, before anything is written.
  const fs::path folder_real = fs::canonical(output_path, ec);
  if (ec) throw OsError(ec.value(), output_path);
  if (!lies_inside(real_path(folder_real / "stmt.csv"), folder_real)) {
    LoggerGenerator::warn("The csv report " + csv_file.string() + " leads outside the report folder; it is not written.",
                          LoggerGenerator::BOTH);
    return;
  }

  std::string content(UTF8_BOM);
  content += write_csv_row(labels);
  content += write_csv_row(values);
  replace_with_new_file(folder_real / "stmt.csv", content, 0400);  // the file just checked

  if (CommandLine::check_multi_node())
    LoggerGenerator::info("csv report is created successfully. the file is located in " + csv_file.string(),
                          LoggerGenerator::LOG_FILE, true);
}

}  // namespace kavrin
