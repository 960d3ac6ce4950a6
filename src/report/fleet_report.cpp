/*
 * Merges the reports of many scanned hosts into fleet.json, fleet.csv and fleet.html, beside a
 * copy of the hosts' own pages. FleetReport::write collects the input paths; read_input turns one
 * path into hosts and failures without changing shared state, so a batch can run on several
 * threads. The results are then folded in input order into one Aggregate, whose host and column
 * indexes depend on that order. Aggregate::finish must run after the last add and before the
 * output is built, since blockers are positions in the sorted component list. A bad input becomes
 * a FleetFailure and the others go on.
 */
#include "report/fleet_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/csv.h"
#include "base/text_util.h"
#include "collector/archive/archive_handles.h"
#include "collector/archive/check_decompress_tool.h"
#include "error/os_error.h"
#include "format/kavrin_json/enums.h"
#include "format/kavrin_json/json_writer.h"
#include "log/logger_generator.h"
#include "report/html_generator.h"
#include "report/report_file.h"

namespace kavrin {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr const char* FLEET_TEMPLATE = "kavrinFleetTemplate.html";
// Indexed by the verdict number, 0 for the worst to 3 for the best, like VERDICT_WORDS and the
// FleetCounts arrays. verdict_index gives that number, so these orders must change together. Later
// code also takes a smaller number as worse, and 0 and 1 as blockers.
constexpr std::array<const char*, 4> VERDICT_KEYS = {"incompatible", "to_be_confirmed", "after_replacement",
                                                     "compatible"};
constexpr std::array<const char*, 4> VERDICT_WORDS = {"incompatible", "to be confirmed", "after replacement",
                                                      "compatible"};

// The worst-first index of a verdict as sbom.json writes it; none for any
// other value.
std::optional<int> verdict_index(std::string_view value) {
  // The position in this list is cast back to the enum, which holds only while the list follows
  // the enumerators' numeric values. The switch then gives the fleet's own order, whatever the
  // order of declaration.
  const auto values = enum_values<ComponentMetadataElementCompatibilityEnum>();
  for (std::size_t i = 0; i < values.size(); ++i)
    if (values[i] == value) {
      switch (static_cast<ComponentMetadataElementCompatibilityEnum>(i)) {
        case ComponentMetadataElementCompatibilityEnum::INCOMPATIBLE:
          return 0;
        case ComponentMetadataElementCompatibilityEnum::COMPATIBLE_VALIDATE:
          return 1;
        case ComponentMetadataElementCompatibilityEnum::COMPATIBLE_REPLACEMENT:
          return 2;
        case ComponentMetadataElementCompatibilityEnum::FULLY_COMPATIBLE:
          return 3;
      }
    }
  return std::nullopt;
}

// kavrin_<address>_<14 digits>[_<n>].zip, and the same with _merged.
const std::regex& report_zip_name() {
  // Compiled on the first call only. The reader threads share it: the language lets one thread
  // initialize a local static while the others wait, and the object is const afterwards.
  static const std::regex re(R"(^kavrin_(.+)_([0-9]{14})(_[0-9]+)?(_merged)?\.zip$)");
  return re;
}

struct ZipName {
  std::string address;
  bool merged = false;
};

std::optional<ZipName> parse_zip_name(const std::string& name) {
  std::smatch m;
  // The whole name must match. "kavrin_node_1_12345678901234_2_merged.zip" gives the address
  // "node_1": the greedy first group may hold underscores itself and gives back only what the
  // digits and suffixes need.
  if (!std::regex_match(name, m, report_zip_name())) return std::nullopt;
  return ZipName{m[1].str(), m[4].matched};
}

struct Record {
  std::string category;
  std::string name;
  std::string version;
  std::string id;
  std::string reason;
  // An index into VERDICT_KEYS, or -1 when the artifact has no verdict or one that verdict_index
  // does not know. Aggregate::add leaves out records with -1.
  int verdict = -1;
};

// Keeps of sbom.json only what the fleet needs: each artifact's identity,
// verdict and reason, and the node's address. The files and relationships
// are only read past, so a large document costs its records, not its tree.
class SbomReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::vector<Record> records;
  std::string host_ip;
  std::string error;
  // Tells a document with an empty artifacts list, which is accepted, from one without the list,
  // which parse_sbom refuses.
  bool has_artifacts = false;

  // A value that is no string passes null: value() then only drops the pending key. Returning true
  // from a callback keeps the parser going.
  bool null() override { return value(nullptr); }
  bool boolean(bool) override { return value(nullptr); }
  bool number_integer(number_integer_t) override { return value(nullptr); }
  bool number_unsigned(number_unsigned_t) override { return value(nullptr); }
  bool number_float(number_float_t, const string_t&) override { return value(nullptr); }
  bool string(string_t& text) override { return value(&text); }
  bool binary(binary_t&) override { return value(nullptr); }
  // Only remembered here; the value or container that follows decides by it in value() or open().
  bool key(string_t& name) override {
    key_ = std::move(name);
    return true;
  }
  bool start_object(std::size_t) override { return open(Frame::OBJECT); }
  bool start_array(std::size_t) override { return open(Frame::ARRAY); }
  bool end_object() override {
    if (at_record()) {
      // Tested before the pop, while the record's own level is still on top; the end of its
      // metadata object does not get here. An object with neither a known verdict nor a name is
      // dropped.
      if (current_.verdict >= 0 || !current_.name.empty()) records.push_back(std::move(current_));
      // The move leaves the integer verdict in place, so without this reset the next artifact
      // could inherit it.
      current_ = Record{};
    }
    stack_.pop_back();
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  // Returning false ends the parse and makes sax_parse return false; parse_sbom then puts this
  // text in the failure.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }

 private:
  enum class Frame { OBJECT, ARRAY };
  // Where in the document an open container lies. Whatever is not on a path of interest is OTHER,
  // and so is what lies below it, so a "name" deep in some other object is not mistaken for an
  // artifact's.
  enum class Place { OTHER, ROOT, ARTIFACTS, RECORD, METADATA, NODE_INFO };
  struct Level {
    Frame frame;
    Place place;
  };
  // One level per open container, innermost last. open() pushes in each case, even for OTHER, so
  // that the pops in end_object and end_array stay paired with it.
  std::vector<Level> stack_;
  std::string key_;
  Record current_;
  std::string verdict_text_;

  bool at_record() const { return !stack_.empty() && stack_.back().place == Place::RECORD; }

  // The new level's place follows from its parent's place, the pending key and the kind of
  // container. For artifacts[0].metadata the stack grows ROOT, ARTIFACTS, RECORD, METADATA. An
  // "artifacts" that is an object instead of an array stays OTHER and does not set has_artifacts.
  bool open(Frame frame) {
    Place parent = stack_.empty() ? Place::OTHER : stack_.back().place;
    Place place = Place::OTHER;
    if (stack_.empty() && frame == Frame::OBJECT) place = Place::ROOT;
    else if (parent == Place::ROOT && key_ == "artifacts" && frame == Frame::ARRAY) place = Place::ARTIFACTS;
    else if (parent == Place::ROOT && key_ == "nodeInfo" && frame == Frame::OBJECT) place = Place::NODE_INFO;
    else if (parent == Place::ARTIFACTS && frame == Frame::OBJECT) place = Place::RECORD;
    else if (parent == Place::RECORD && key_ == "metadata" && frame == Frame::OBJECT) place = Place::METADATA;
    if (place == Place::ARTIFACTS) has_artifacts = true;
    stack_.push_back({frame, place});
    // A key belongs to one value. Left in place, it could be matched again by something inside the
    // container just opened.
    key_.clear();
    return true;
  }

  // Stores a string if its place and key are wanted. When a key is repeated in one object the last
  // string wins, and an unknown compatibility text sets the verdict back to -1.
  bool value(std::string* text) {
    const Place place = stack_.empty() ? Place::OTHER : stack_.back().place;
    if (text) {
      if (place == Place::RECORD) {
        if (key_ == "id") current_.id = std::move(*text);
        else if (key_ == "name") current_.name = std::move(*text);
        else if (key_ == "category") current_.category = std::move(*text);
      } else if (place == Place::METADATA) {
        if (key_ == "compatibility") current_.verdict = verdict_index(*text).value_or(-1);
        else if (key_ == "version") current_.version = std::move(*text);
        else if (key_ == "reason") current_.reason = std::move(*text);
      } else if (place == Place::NODE_INFO && key_ == "hostIp") {
        host_ip = std::move(*text);
      }
    }
    key_.clear();
    return true;
  }
};

// What one host's report gave.
struct HostData {
  FleetHost host;
  std::vector<Record> records;
  std::vector<CsvRow> stmt;  // header first
  std::string html;
  bool has_html = false;
  bool has_sbom = false;
};

// One input can give several hosts and several failures at once: a merged zip may hold some
// readable reports and some damaged ones.
struct InputResult {
  std::vector<HostData> hosts;
  std::vector<FleetFailure> failures;
};

struct Input {
  fs::path path;
  std::string host;  // the host folder's name, when the input lies in one
  bool hosts_json = false;
};

std::string strip_bom(std::string text) {
  if (text.compare(0, UTF8_BOM.size(), UTF8_BOM) == 0) text.erase(0, UTF8_BOM.size());
  return text;
}

// Reads a whole member within MAX_MEMBER_SIZE; the reason when it cannot.
std::optional<std::string> read_member(zip_t* zip, zip_uint64_t index, const zip_stat_t& st, std::string& out) {
  // Checked before the buffer is allocated, since the size is the archive's own claim and would
  // otherwise decide how much memory is taken.
  if (st.size > FleetReport::MAX_MEMBER_SIZE)
    return "its member " + std::string(st.name) + " declares " + std::to_string(st.size) +
           " bytes, more than the limit of " + std::to_string(FleetReport::MAX_MEMBER_SIZE) + " bytes";
  ZipFileHandle file(zip_fopen_index(zip, index, 0));
  if (!file) return "its member " + std::string(st.name) + " cannot be read: " + zip_strerror(zip);
  out.assign(static_cast<std::size_t>(st.size), '\0');
  std::size_t done = 0;
  while (done < out.size()) {
    const zip_int64_t got = zip_fread(file.get(), out.data() + done, out.size() - done);
    if (got < 0) return "its member " + std::string(st.name) + " is damaged: " + zip_file_strerror(file.get());
    // Data that ends early leaves done below the declared size, which the check after the loop
    // reports.
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  // The data must end where the header says: a lying size is damage.
  char extra = 0;
  // With 5 bytes declared, 3 real ones stop the loop at done 3; with 8 real ones done is 5, but
  // this extra read returns 1. An error, -1, is refused as well. For a declared size of 0 the loop
  // is skipped and this read alone decides.
  if (done != out.size() || zip_fread(file.get(), &extra, 1) != 0)
    return "its member " + std::string(st.name) + " is damaged: its data does not match its declared size";
  return std::nullopt;
}

std::optional<std::string> parse_sbom(const std::string& text, HostData& host) {
  SbomReader reader;
  // The mark is stepped over with an iterator, not cut off with strip_bom, which would copy the
  // whole text.
  const std::size_t skip = text.compare(0, UTF8_BOM.size(), UTF8_BOM) == 0 ? UTF8_BOM.size() : 0;
  const bool ok = nlohmann::json::sax_parse(text.begin() + static_cast<std::ptrdiff_t>(skip), text.end(), &reader);
  if (!ok) return "its sbom.json is not valid JSON: " + reader.error;
  if (!reader.has_artifacts) return "its sbom.json holds no artifacts list";
  host.records = std::move(reader.records);
  // The address from the zip's name comes first; the document's hostIp only fills the gap when the
  // name gave none.
  if (host.host.address.empty()) host.host.address = reader.host_ip;
  return std::nullopt;
}

std::optional<std::string> parse_stmt(const std::string& text, HostData& host) {
  try {
    std::vector<CsvRow> rows = read_csv(strip_bom(text));
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    if (rows.empty()) return "its stmt.csv is empty";
    // The header is not counted: a header and three rows give 3, a header alone gives 0 and is
    // still accepted.
    host.host.stmt_rows = rows.size() - 1;
    host.stmt = std::move(rows);
  } catch (const CsvError& e) {
    return std::string("its stmt.csv cannot be read: ") + e.what();
  }
  return std::nullopt;
}

class ZipReader {
 public:
  ZipReader(InputResult& result, std::string host) : result_(result), host_(std::move(host)) {}

  // A zip file on disk, checked as the node task checks a downloaded one.
  void read_file(const fs::path& path) {
    CheckDecompressTool check(path);
    if (!check.check_file_unzip()) return fail(path.string(), check.failure());
    ZipHandle zip = check.take_zip();
    read_zip(zip.get(), path.string(), path.filename().string(), true);
  }

 private:
  InputResult& result_;
  // Name of the folder the outer zip lies in, or the name it was registered with; empty when
  // neither applies. Reports nested in the zip do not take it.
  std::string host_;

  void fail(const std::string& input, const std::string& reason) { result_.failures.push_back({input, reason}); }

  // A report zip inside a merged one, read from memory with the same checks.
  void read_nested(std::string bytes, const std::string& label, const std::string& name) {
    // The bytes stay owned here until read_zip has returned. Locals are destroyed in reverse
    // order, so the zip handle goes before the checker and the buffer it reads from.
    const auto held = std::make_shared<const std::string>(std::move(bytes));
    CheckDecompressTool check(label, held);
    if (!check.check_file_unzip()) return fail(label, check.failure());
    ZipHandle zip = check.take_zip();
    read_zip(zip.get(), label, name, false);
  }

  // Reads the wanted members first and adds the host only after the loop, so a damaged member
  // gives one failure and no half-filled host. That early return also leaves the nested zips
  // unread, while a failure inside one nested zip affects neither its neighbours nor this host.
  void read_zip(zip_t* zip, const std::string& label, const std::string& zip_name, bool outer) {
    const auto name = parse_zip_name(zip_name);
    HostData host;
    host.host.source = label;
    host.host.address = name ? name->address : "";
    bool any = false;
    std::vector<std::pair<zip_uint64_t, std::string>> nested;
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
      const auto index = static_cast<zip_uint64_t>(i);
      zip_stat_t st;
      zip_stat_init(&st);
      if (zip_stat_index(zip, index, 0, &st) != 0) return fail(label, "The zip archive is damaged or truncated and cannot be read.");
      // The full name serves the depth test below: "run/sbom.json" has one slash and is read,
      // "run/files/sbom.json" has two and is passed over.
      const std::string member = st.name;
      const std::string base = fs::path(member).filename().string();
      // A member named like a report zip counts only in the outer archive, so nesting ends after
      // one level and a zip cannot lead the reader ever deeper.
      if (base != "sbom.json" && base != "sbom.html" && base != "stmt.csv" && !(outer && parse_zip_name(base)))
        continue;
      // Only a report folder's own files: a copy deeper down is scanned content.
      if (std::count(member.begin(), member.end(), '/') > 1) continue;
      std::string bytes;
      if (auto failure = read_member(zip, index, st, bytes)) return fail(label, *failure);
      any = true;
      if (base == "sbom.json") {
        if (auto failure = parse_sbom(bytes, host)) return fail(label, *failure);
        host.has_sbom = true;
      } else if (base == "sbom.html") {
        host.html = std::move(bytes);
        host.has_html = true;
      } else if (base == "stmt.csv") {
        if (auto failure = parse_stmt(bytes, host)) return fail(label, *failure);
      } else {
        // Kept for after the loop, when it is known that this zip's own members could be read. The
        // index is stored to look up the name again while the archive is still open.
        nested.emplace_back(index, std::move(bytes));
        continue;
      }
    }
    if (!any) return fail(label, "It is no kavrin report: it holds no sbom.json, stmt.csv or report zip.");
    if (host.has_sbom || !host.stmt.empty()) {
      // The folder's name suits a zip that stands for one host. A nested report uses its own
      // address instead, or the hosts of a merged zip would share one name. The last resort is the
      // zip's file name without its extension.
      host.host.name = !host_.empty() && outer ? host_ : host.host.address;
      if (host.host.name.empty()) host.host.name = fs::path(zip_name).stem().string();
      result_.hosts.push_back(std::move(host));
    }
    for (auto& [index, bytes] : nested) {
      // The label becomes "outer.zip!inner.zip", so a failure or a host's source shows both
      // archives.
      const std::string inner = zip_get_name(zip, index, 0);
      read_nested(std::move(bytes), label + "!" + inner, fs::path(inner).filename().string());
    }
  }
};

void read_csv_input(const Input& input, InputResult& result) {
  std::string text;
  try {
    text = read_input_file(input.path.string());
  } catch (const std::system_error& e) {
    result.failures.push_back({input.path.string(), os_error_text(e)});
    return;
  }
  HostData host;
  host.host.source = input.path.string();
  // A file named directly has no host folder from the walk, so its parent's name is used:
  // "reports/node1/stmt.csv" gives "node1". Without an sbom.json such a host has rows but no
  // component counts.
  host.host.name = input.host.empty() ? input.path.parent_path().filename().string() : input.host;
  if (auto failure = parse_stmt(text, host)) {
    result.failures.push_back({input.path.string(), *failure});
    return;
  }
  result.hosts.push_back(std::move(host));
}

// The hosts the fan-out could not scan, as it recorded them.
void read_hosts_json(const Input& input, InputResult& result) {
  // The system_error handler must stand before the one for std::exception, its base class, or it
  // would not be reached. Failures added before a later entry throws are kept.
  try {
    const ordered_json doc = ordered_json::parse(strip_bom(read_input_file(input.path.string())));
    const auto hosts = doc.find("hosts");
    if (hosts == doc.end() || !hosts->is_array()) throw std::runtime_error("it holds no hosts list");
    for (const auto& entry : *hosts) {
      if (!entry.is_object()) continue;
      // value() falls back to the default only when the key is absent; a status of another type,
      // such as a number, throws and ends the reading of this file in the handler below.
      const std::string status = entry.value("status", std::string());
      if (status.empty() || status == "ok") continue;
      const std::string reason = entry.value("reason", std::string());
      result.failures.push_back({entry.value("host", std::string("?")) + " (" + input.path.string() + ")",
                                 status + (reason.empty() ? "" : ": " + reason)});
    }
  } catch (const std::system_error& e) {
    result.failures.push_back({input.path.string(), os_error_text(e)});
  } catch (const std::exception& e) {
    result.failures.push_back({input.path.string(), std::string("hosts.json cannot be read: ") + e.what()});
  }
}

// Runs on worker threads, where an exception that escaped would end the process, so running out of
// memory is turned into a failure of this input.
InputResult read_input(const Input& input) {
  InputResult result;
  try {
    if (input.hosts_json) read_hosts_json(input, result);
    else if (input.path.filename() == "stmt.csv") read_csv_input(input, result);
    else ZipReader(result, input.host).read_file(input.path);
  } catch (const std::bad_alloc&) {
    // Hosts read before memory ran out are dropped, so that an input reported as too large is not
    // also counted in part.
    result.hosts.clear();
    result.failures.push_back({input.path.string(), "it does not fit in memory"});
  }
  return result;
}

bool is_input_file(const fs::path& path) {
  return path.extension() == ".zip" || path.filename() == "stmt.csv";
}

// Every input file below the inputs, each folder's in name order.
std::vector<Input> find_inputs(const std::vector<fs::path>& inputs, std::vector<FleetFailure>& failures) {
  std::vector<Input> found;
  for (const fs::path& given : inputs) {
    std::error_code ec;
    // The status of the link itself. A given link to a file is accepted by the next line, which
    // follows it, but a link to a folder fails the is_directory test further down.
    const fs::file_status status = fs::symlink_status(given, ec);
    if (fs::is_regular_file(fs::status(given, ec))) {
      if (is_input_file(given)) found.push_back({given, "", false});
      else failures.push_back({given.string(), "It is neither a report zip nor a stmt.csv."});
      continue;
    }
    if (!fs::is_directory(status)) {
      failures.push_back({given.string(), ec ? os_error_text(ec.value(), given.string()) : "It is not a folder or file."});
      continue;
    }
    // A folder that cannot be listed is one failure; the walk goes on
    // beside it. Links are never followed.
    std::vector<Input> below;
    // An explicit stack of folders still to list, so the depth of the tree costs heap memory and
    // not call stack.
    std::vector<fs::path> folders{given};
    while (!folders.empty()) {
      const fs::path folder = std::move(folders.back());
      folders.pop_back();
      std::error_code list_error;
      fs::directory_iterator it(folder, list_error);
      for (const fs::directory_iterator end; !list_error && it != end; it.increment(list_error)) {
        const fs::directory_entry& entry = *it;
        std::error_code kind_error;
        if (entry.is_symlink(kind_error)) continue;
        if (entry.is_directory(kind_error)) {
          folders.push_back(entry.path());
          continue;
        }
        if (!entry.is_regular_file(kind_error)) continue;
        // Relative to the given folder, "node1/run/a.zip" has three parts and the host "node1";
        // "a.zip" has one and no host. hosts.json is taken only at the top, where parts is 1.
        const fs::path relative = entry.path().lexically_relative(given);
        const auto parts = std::distance(relative.begin(), relative.end());
        if (parts == 1 && relative == "hosts.json") below.push_back({entry.path(), "", true});
        else if (is_input_file(entry.path()))
          below.push_back({entry.path(), parts >= 2 ? relative.begin()->string() : "", false});
      }
      if (list_error) failures.push_back({folder.string(), os_error_text(list_error.value(), folder.string())});
    }
    // Directory iteration has no defined order. Sorting within each given folder makes host
    // numbers and name suffixes repeatable, while the given folders keep the order they were
    // passed in.
    std::sort(below.begin(), below.end(), [](const Input& a, const Input& b) { return a.path < b.path; });
    found.insert(found.end(), below.begin(), below.end());
  }
  return found;
}

// A folder name from a host name: letters, digits, '.', '_' and '-' only,
// never "." or "..", and each one once.
std::string page_folder(const std::string& host, std::set<std::string>& taken) {
  std::string safe;
  for (const char c : host)
    safe += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-') ? c : '_';
  // A leading underscore covers three cases: an empty name, "." and "..", and names that would be
  // hidden. ".." becomes "_..".
  if (safe.empty() || safe[0] == '.') safe = "_" + safe;
  // Cut before the number is added, so the suffix that tells two long names apart is not lost.
  if (safe.size() > 100) safe.resize(100);
  std::string name = safe;
  // "db/1" and "db_1" both come out as "db_1"; the second becomes "db_1_2". The set is shared by
  // the whole run, which keeps one host's page from overwriting another's.
  for (int n = 2; !taken.insert(name).second; ++n) name = safe + "_" + std::to_string(n);
  return name;
}

// A folder of the output, never reached through a link.
void own_folder(const fs::path& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return;
  // Saved at once, because the lstat below may change errno.
  const int err = errno;
  struct stat st {};
  // lstat does not follow a link, so a link to a folder is refused like a plain file, with
  // ENOTDIR. Only the last part of the path is checked, which is why add() calls this for "hosts"
  // first and then for the folder below it.
  if (err == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
  throw OsError(err == EEXIST ? ENOTDIR : err, path.string());
}

void write_file(const fs::path& path, std::string_view text, FleetSummary& summary) {
  // O_NOFOLLOW makes the open fail if the file itself is a link; an existing regular file is
  // emptied and rewritten.
  ReportFile file(path.string(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  file.write(text);
  file.close();
  // Listed only after close() has returned, so a write that throws leaves no entry.
  summary.written.push_back(path);
}

ordered_json counts_json(const FleetCounts& counts) {
  ordered_json out = ordered_json::object();
  for (std::size_t i = 0; i < counts.size(); ++i) out[VERDICT_KEYS[i]] = counts[i];
  return out;
}

// Collects the hosts one by one on a single thread. The calls are add() for each host, then
// finish() once; after that the stored positions no longer hold and no host may be added.
class Aggregate {
 public:
  FleetSummary summary;
  // stmt.csv columns in first-seen order, and the rows with their host.
  std::vector<std::string> columns;
  std::vector<std::pair<std::string, CsvRow>> stmt_rows;

  // Consumes the host's data. The page is written to disk here, so its text need not be kept
  // beyond the current batch.
  void add(HostData& data, const fs::path& output, std::set<std::string>& taken) {
    const auto host_index = static_cast<std::uint32_t>(summary.hosts.size());
    FleetHost host = std::move(data.host);
    // Made distinct before the name is used for rows and folders: a second "node1" becomes "node1
    // (2)", and its folder "node1__2_".
    host.name = unique_name(host.name);
    for (const Record& r : data.records) {
      if (r.verdict < 0) continue;
      // Totals count records, not distinct components: one package found on three hosts adds 3 to
      // the totals but is a single entry in summary.components.
      ++host.counts[static_cast<std::size_t>(r.verdict)];
      ++summary.totals[static_cast<std::size_t>(r.verdict)];
      ++host.components;
      // The separator keeps neighbouring fields apart: without it, name "ab" with version "c" and
      // name "a" with version "bc" would be one component.
      std::string key = r.category + '\x1f' + r.name + '\x1f' + r.version;
      // Stores a position, not a pointer, because push_back may move the components. If the key is
      // already there, the position of the first sighting comes back.
      auto [it, fresh] = index_.try_emplace(std::move(key), summary.components.size());
      if (fresh) {
        FleetComponent c;
        c.category = r.category;
        c.name = r.name;
        c.version = r.version;
        c.worst = r.verdict;
        c.reason = r.reason;
        summary.components.push_back(std::move(c));
      }
      FleetComponent& c = summary.components[it->second];
      // A worse verdict brings its own reason along: after 3 on one host and 1 on the next, worst
      // is 1 with the second host's reason. At an equal verdict the reason is taken only to fill
      // an empty one.
      if (r.verdict < c.worst || (r.verdict == c.worst && c.reason.empty())) {
        c.worst = std::min(c.worst, r.verdict);
        c.reason = r.reason;
      }
      if (!r.id.empty() && std::find(c.ids.begin(), c.ids.end(), r.id) == c.ids.end()) c.ids.push_back(r.id);
      // Hosts are added in rising order, so looking at the last entry is enough to list a host
      // once, even if its report names the component twice.
      if (c.hosts.empty() || c.hosts.back() != host_index) c.hosts.push_back(host_index);
    }
    if (data.has_html) {
      const std::string folder = page_folder(host.name, taken);
      own_folder(output / "hosts");
      own_folder(output / "hosts" / folder);
      host.page = "hosts/" + folder + "/sbom.html";
      write_file(output / host.page, data.html, summary);
    }
    if (!data.stmt.empty()) {
      const CsvRow& header = data.stmt.front();
      std::vector<std::size_t> place;
      for (const std::string& column : header) {
        auto found = std::find(columns.begin(), columns.end(), column);
        if (found == columns.end()) found = columns.insert(columns.end(), column);
        // Maps this file's columns to the fleet's. After a host with columns a, b, a header of b,
        // c extends the list to a, b, c and gives places 1 and 2. Indexes are stored because a
        // later insert may invalidate iterators.
        place.push_back(static_cast<std::size_t>(found - columns.begin()));
      }
      for (std::size_t r = 1; r < data.stmt.size(); ++r) {
        if (data.stmt[r].empty()) continue;
        // As wide as the columns known so far; a later host may add more, and fleet_csv pads the
        // older rows. Cells beyond the file's own header have no place and are dropped.
        CsvRow row(columns.size());
        for (std::size_t i = 0; i < data.stmt[r].size() && i < place.size(); ++i) row[place[i]] = data.stmt[r][i];
        stmt_rows.emplace_back(host.name, std::move(row));
      }
    }
    summary.hosts.push_back(std::move(host));
  }

  void finish() {
    // Sorting moves the components; the hosts' lists stay with them.
    std::sort(summary.components.begin(), summary.components.end(),
              [](const FleetComponent& a, const FleetComponent& b) {
                // Worst first, then the component found on more hosts. Name, version and category
                // settle the rest, and no two components share all three, so the order does not
                // depend on the sort's handling of ties.
                if (a.worst != b.worst) return a.worst < b.worst;
                if (a.hosts.size() != b.hosts.size()) return a.hosts.size() > b.hosts.size();
                return std::tie(a.name, a.version, a.category) < std::tie(b.name, b.version, b.category);
              });
    // Its positions refer to the order before the sort.
    index_.clear();
  }

 private:
  std::unordered_map<std::string, std::size_t> index_;
  std::map<std::string, int> names_;

  // Two reports of one name (two runs of one address) stay two hosts.
  std::string unique_name(const std::string& name) {
    const int n = ++names_[name];
    return n == 1 ? name : name + " (" + std::to_string(n) + ")";
  }
};

std::string fleet_json(const FleetSummary& summary) {
  ordered_json hosts = ordered_json::array();
  for (const FleetHost& h : summary.hosts)
    hosts.push_back({{"name", h.name}, {"address", h.address}, {"source", h.source}, {"page", h.page},
                     {"components", h.components}, {"counts", counts_json(h.counts)}, {"stmt_rows", h.stmt_rows}});
  ordered_json components = ordered_json::array();
  ordered_json blockers = ordered_json::array();
  for (std::size_t i = 0; i < summary.components.size(); ++i) {
    const FleetComponent& c = summary.components[i];
    // A position in the components array, just as a component's hosts are positions in the hosts
    // array; both keep names from being repeated.
    if (c.worst <= 1) blockers.push_back(i);
    components.push_back({{"category", c.category}, {"name", c.name}, {"version", c.version},
                          {"verdict", VERDICT_KEYS[static_cast<std::size_t>(c.worst)]}, {"reason", c.reason},
                          {"ids", c.ids}, {"host_count", c.hosts.size()}, {"hosts", c.hosts}});
  }
  ordered_json failures = ordered_json::array();
  for (const FleetFailure& f : summary.failures) failures.push_back({{"input", f.input}, {"reason", f.reason}});
  const ordered_json doc = {{"version", FleetReport::FLEET_JSON_VERSION},
                            {"totals", counts_json(summary.totals)},
                            {"hosts", std::move(hosts)},
                            {"components", std::move(components)},
                            {"blockers", std::move(blockers)},
                            {"failed_inputs", std::move(failures)}};
  // The text starts with a byte order mark, which a JSON parser may not accept; the readers of the
  // inputs above remove it before parsing.
  std::string text(UTF8_BOM);
  dump_json(doc, ASCII_LINE_JSON, text);
  text += "\n";
  return text;
}

// The same data as compact rows without keys, so the template must read the fields by position.
// Adding or moving a field here means changing the template as well.
std::string fleet_page(const FleetSummary& summary) {
  ordered_json hosts = ordered_json::array();
  for (const FleetHost& h : summary.hosts)
    hosts.push_back({h.name, h.address, h.page, h.counts[0], h.counts[1], h.counts[2], h.counts[3], h.components});
  ordered_json components = ordered_json::array();
  ordered_json blockers = ordered_json::array();
  for (std::size_t i = 0; i < summary.components.size(); ++i) {
    const FleetComponent& c = summary.components[i];
    // The reason is left empty for verdict 3, which keeps the page smaller. The host count is the
    // full number, even where the blocker's list of hosts below is cut.
    components.push_back({c.category, c.name, c.version, c.worst, c.hosts.size(), c.worst < 3 ? c.reason : ""});
    if (c.worst > 1) continue;
    ordered_json named = ordered_json::array();
    for (std::size_t k = 0; k < c.hosts.size() && k < FleetReport::PAGE_BLOCKER_HOSTS; ++k) named.push_back(c.hosts[k]);
    blockers.push_back({i, std::move(named)});
  }
  ordered_json failures = ordered_json::array();
  for (const FleetFailure& f : summary.failures) failures.push_back({f.input, f.reason});
  const ordered_json data = {{"language", HtmlGenerator::page_language(std::getenv("LANG"))},
                             {"totals", {summary.totals[0], summary.totals[1], summary.totals[2], summary.totals[3]}},
                             {"hosts", std::move(hosts)},
                             {"components", std::move(components)},
                             {"blockers", std::move(blockers)},
                             {"failures", std::move(failures)}};
  const std::string template_text = read_input_file((HtmlGenerator::template_folder() / FLEET_TEMPLATE).string());
  return HtmlGenerator::render(template_text, data);
}

std::string fleet_csv(const Aggregate& aggregate) {
  CsvRow header{"host"};
  header.insert(header.end(), aggregate.columns.begin(), aggregate.columns.end());
  std::string text = write_csv_row(header);
  for (const auto& [host, row] : aggregate.stmt_rows) {
    CsvRow line{host};
    line.insert(line.end(), row.begin(), row.end());
    // Fills up rows stored before a later host brought new columns: a row of 2 cells under a
    // header of "host" and 3 columns grows from 3 cells to 4.
    line.resize(header.size());
    text += write_csv_row(line);
  }
  return text;
}

}  // namespace

FleetReport::FleetReport(std::vector<fs::path> inputs) : inputs_(std::move(inputs)) {}

// Raises OsError when the output folder cannot be made. Failures of single inputs do not raise;
// they end up in the returned summary.
FleetSummary FleetReport::write(const fs::path& output) {
  std::error_code ec;
  if (!fs::is_directory(output, ec)) {
    fs::create_directories(output, ec);
    if (ec) throw OsError(ec.value(), output.string());
  }
  Aggregate aggregate;
  aggregate.summary.failures = known_failures_;
  std::vector<Input> inputs = find_inputs(inputs_, aggregate.summary.failures);
  // These come after the found inputs and carry the host name they were registered with, which
  // read_zip prefers to the address in the zip's name.
  for (const auto& [zip, host] : named_) inputs.push_back({zip, host, false});
  // Zero means automatic. hardware_concurrency may return 0 when it cannot tell, and the clamp
  // makes that 1; 16 cores give 4.
  const unsigned jobs = jobs_ ? jobs_ : std::clamp(std::thread::hardware_concurrency(), 1U, 4U);
  std::set<std::string> taken;
  LoggerGenerator::info("Reading " + std::to_string(inputs.size()) + " fleet inputs.", LoggerGenerator::LOG_FILE);
  // A few inputs at a time, added in input order: the report is the same for
  // every number of jobs and only a batch of hosts is in memory at once.
  for (std::size_t start = 0; start < inputs.size(); start += jobs) {
    // With 4 jobs, 10 inputs are read as 0 to 3, 4 to 7 and 8 to 9.
    const std::size_t end = std::min(inputs.size(), start + jobs);
    std::vector<InputResult> results(end - start);
    {
      // The inner block matters: a jthread joins when it is destroyed, so at the closing brace the
      // results are complete and can be read without a lock. Until then each thread writes only
      // its own slot.
      std::vector<std::jthread> workers;
      for (std::size_t i = start + 1; i < end; ++i)
        workers.emplace_back([&, i] { results[i - start] = read_input(inputs[i]); });
      // The calling thread takes the first input itself, so one job starts no extra thread.
      results[0] = read_input(inputs[start]);
    }
    for (InputResult& result : results) {
      for (HostData& host : result.hosts) aggregate.add(host, output, taken);
      for (FleetFailure& failure : result.failures) {
        LoggerGenerator::warn("Fleet input " + failure.input + " failed: " + failure.reason, LoggerGenerator::BOTH);
        aggregate.summary.failures.push_back(std::move(failure));
      }
    }
    LoggerGenerator::show_progress("Fleet inputs read: " + std::to_string(end) + " of " + std::to_string(inputs.size()));
  }
  LoggerGenerator::clear_progress();
  aggregate.finish();
  FleetSummary& summary = aggregate.summary;
  // The text is built before write_file adds the path, so the reports do not list themselves.
  write_file(output / "fleet.json", fleet_json(summary), summary);
  write_file(output / "fleet.csv", fleet_csv(aggregate), summary);
  write_file(output / "fleet.html", fleet_page(summary), summary);
  // A member is not moved out by a plain return; without std::move the whole summary would be
  // copied.
  return std::move(aggregate.summary);
}

// Expects a summary sorted by Aggregate::finish: the blocker list stops at the first component
// that is none.
std::string FleetReport::summary_text(const FleetSummary& summary) {
  std::string out = "Fleet\n";
  out += "  hosts: " + std::to_string(summary.hosts.size()) + ", failed inputs: " +
         std::to_string(summary.failures.size()) + "\n";
  out += "  components:";
  for (std::size_t i = 0; i < summary.totals.size(); ++i)
    out += std::string(i ? ", " : " ") + std::to_string(summary.totals[i]) + " " + VERDICT_WORDS[i];
  out += "\n";
  std::size_t blockers = 0;
  for (const FleetComponent& c : summary.components) blockers += c.worst <= 1 ? 1 : 0;
  if (blockers == 0) {
    out += "Blockers: none\n";
  } else {
    out += "Blockers: " + std::to_string(blockers) + "\n";
    std::size_t shown = 0;
    for (const FleetComponent& c : summary.components) {
      // At most ten are printed; with 12 blockers the line after the loop says "and 2 more".
      if (c.worst > 1 || shown == 10) break;
      ++shown;
      std::string line = "  " + c.name + (c.version.empty() ? "" : " " + c.version) + " (" + c.category + ") — " +
                         VERDICT_WORDS[static_cast<std::size_t>(c.worst)] + " — " + std::to_string(c.hosts.size()) +
                         (c.hosts.size() == 1 ? " host" : " hosts");
      // Names and reasons come from the scanned reports and may hold control characters that would
      // act on a terminal. The line break is added after escaping so that it stays one.
      out += escape_control_characters(line) + "\n";
      if (!c.reason.empty()) out += "      " + escape_control_characters(c.reason) + "\n";
    }
    if (blockers > shown) out += "  and " + std::to_string(blockers - shown) + " more\n";
  }
  if (!summary.failures.empty()) {
    out += "Failed inputs\n";
    for (const FleetFailure& f : summary.failures)
      out += "  " + escape_control_characters(f.input) + ": " + escape_control_characters(f.reason) + "\n";
  }
  out += "Reports\n";
  // The hosts' pages are left out of the list, which could otherwise grow by a line per host; the
  // three fleet files remain.
  for (const fs::path& path : summary.written)
    if (path.parent_path().filename() != "hosts" && path.filename() != "sbom.html")
      out += "  " + escape_control_characters(path.string()) + "\n";
  return out;
}

}  // namespace kavrin
