#include "collector/hardware/lshw_json.h"

#include <algorithm>
#include <cmath>

#include "base/regex.h"
#include "base/text_util.h"
#include "collector/os/run_cmd.h"
#include "log/logger_generator.h"

namespace kavrin {
namespace {

constexpr std::string_view kUnsupported = "Unsupported json format occurred while parsing memory and disk info.";

LshwJson parse(const std::string& text) { return LshwJson::parse(text); }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string strip_commas(std::string_view line) {
  const std::size_t first = line.find_first_not_of(',');
  if (first == std::string_view::npos) return "";
  const std::size_t last = line.find_last_not_of(',');
  return std::string(line.substr(first, last - first + 1));
}

LshwJson unsupported() {
  LoggerGenerator::warn(kUnsupported, LoggerGenerator::BOTH);
  return nullptr;
}

}  // namespace

std::optional<std::size_t> member_name_expected_line(const nlohmann::json::parse_error& error,
                                                     std::string_view text) {
  // nlohmann names the failure "while parsing object key - <what it met>;
  // expected string literal" where a property name had to come. A key that
  // began with a quote but is a broken string is another kind of failure
  // (an unterminated or invalid string), so "invalid string" is left out.
  // error.byte counts the characters read, the offending one included, so
  // the failure sits at offset byte - 1 (the end of the text at the end of
  // input); its line is one more than the line ends before it.
  const std::string_view what = error.what();
  constexpr std::string_view kKey = "while parsing object key - ";
  const std::size_t at = what.find(kKey);
  if (at == std::string_view::npos || !what.ends_with("expected string literal")) return std::nullopt;
  if (what.substr(at + kKey.size()).starts_with("invalid string")) return std::nullopt;
  const std::size_t offset = std::min<std::size_t>(error.byte == 0 ? 0 : error.byte - 1, text.size());
  return static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n')) + 1;
}

std::string get_half_json_info(const std::vector<std::string>& lines, std::size_t line_number) {
  std::size_t begin = 0;
  std::size_t end = lines.size();
  if (line_number == 0) {
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
      if (py_strip(lines[i]) == "}," && py_strip(lines[i + 1]) == "{") {
        begin = i + 1;
        break;
      }
    }
  } else {
    end = std::min(line_number, lines.size());
  }
  int depth = 1;
  std::string added;
  for (std::size_t i = begin; i < end; ++i) {
    std::string line = lines[i];
    const std::string stripped = py_strip(line);
    if (stripped.empty() || stripped == "[" || stripped == "]") continue;
    if (contains(line, "size")) {
      // Everything after the first size is dropped: the object ends here.
      added += strip_commas(line) + "\n";
      line = "}";
    }
    if (contains(line, "{")) ++depth;
    if (contains(line, "}")) --depth;
    added += line + "\n";
    if (depth == 1) break;
  }
  return py_strip(added);
}

LshwJson redirect_lshw_json(const std::string& text, bool cut) {
  std::string latest = text;
  LshwJson result;
  try {
    result = parse(latest);
    if (cut) {
      latest = get_half_json_info(split_universal_lines(latest), 0);
      result = parse(latest);
    }
  } catch (const nlohmann::json::parse_error& error) {
    const std::optional<std::size_t> line = member_name_expected_line(error, latest);
    if (!cut || !line) return unsupported();
    latest = get_half_json_info(split_universal_lines(latest), *line);
    try {
      result = parse(latest);
    } catch (const nlohmann::json::parse_error&) {
      return unsupported();
    }
  }
  if (result.is_array() && !result.empty()) {
    LshwJson first = std::move(result.front());
    result = std::move(first);
  }
  return result;
}

LshwJson get_lshw_separate_json(const std::string& hardware_class) {
  static const Regex kAdjacentObjects(R"(\}\s+\{)");
  const std::string text = py_strip(run_cmd({"lshw", "-c", hardware_class, "-json"}));
  // Objects printed one after another become one object; later keys win.
  const std::string repaired = kAdjacentObjects.sub([](const RegexMatch&) { return std::string(","); }, text);
  return redirect_lshw_json(repaired, true);
}

const LshwJson* lshw_children(const LshwJson& node) {
  if (!node.is_object()) return nullptr;
  const auto it = node.find("children");
  if (it == node.end() || !it->is_array() || it->empty()) return nullptr;
  return &*it;
}

std::string lshw_text(const LshwJson& node, const char* key) {
  if (!node.is_object()) return "";
  const auto it = node.find(key);
  if (it == node.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

bool lshw_has(const LshwJson& node, const char* key) { return node.is_object() && node.contains(key); }

std::optional<unsigned long long> lshw_integer(const LshwJson& value) {
  if (value.is_number_unsigned()) return value.get<unsigned long long>();
  if (value.is_number_integer()) {
    const long long v = value.get<long long>();
    if (v >= 0) return static_cast<unsigned long long>(v);
    return std::nullopt;
  }
  if (value.is_number_float()) {
    const double v = value.get<double>();
    if (std::isfinite(v) && v >= 0 && v < 1.8e19) return static_cast<unsigned long long>(v);
    return std::nullopt;
  }
  if (value.is_string()) {
    const std::string text = py_strip(value.get<std::string>());
    if (text.empty() || text.size() > 19 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    return std::stoull(text);
  }
  return std::nullopt;
}

bool lshw_size_missing(const LshwJson& size) {
  if (size.is_null()) return true;
  if (size.is_string()) return size.get<std::string>().empty();
  if (size.is_boolean()) return !size.get<bool>();
  if (size.is_number()) return size.get<double>() == 0;
  return size.empty();
}

std::string lshw_size_text(const LshwJson& size) {
  if (size.is_null()) return "";
  if (size.is_string()) return size.get<std::string>();
  return size.dump();
}

}  // namespace kavrin
