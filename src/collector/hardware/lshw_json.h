#pragma once
// Reading the JSON that "lshw" prints. Older versions print malformed
// shapes (objects one after another, objects cut short), so the text is
// repaired and, for the per-class queries, cut down to its first complete
// object before it is parsed.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kavrin {

using LshwJson = nlohmann::ordered_json;

// The parsed text; a non-empty list gives its first element. With cut, the
// text is cut down (line 0) after a successful parse, and a failure where a
// member name was expected is retried once on the text cut at the failing
// line. Any other failure warns and gives null.
LshwJson redirect_lshw_json(const std::string& text, bool cut = false);

// "lshw -c <hardware_class> -json", repaired ("}\s+{" -> ",") and parsed
// with the cutting step.
LshwJson get_lshw_separate_json(const std::string& hardware_class);

// The cutting step: line_number 0 starts at the second top-level object (or
// the first line) and runs to the end; N > 0 runs from the first line through
// line N. The walk closes the object right after its first size.
std::string get_half_json_info(const std::vector<std::string>& lines, std::size_t line_number);

// The 1-based line in text where the parser expected a member name, or
// nothing when the failure is of another kind.
std::optional<std::size_t> member_name_expected_line(const nlohmann::json::parse_error& error,
                                                     std::string_view text);

// Helpers for walking lshw nodes, which may lack any key.
const LshwJson* lshw_children(const LshwJson& node);  // non-empty "children" list, else nullptr
std::string lshw_text(const LshwJson& node, const char* key);  // a text value, else ""
bool lshw_has(const LshwJson& node, const char* key);
// A size as an integer: numbers, and texts of digits; nothing for the rest.
std::optional<unsigned long long> lshw_integer(const LshwJson& value);
// No size: null, zero, empty text or false.
bool lshw_size_missing(const LshwJson& size);
// A size value as text: a text as it is, a number in decimal, null as "".
std::string lshw_size_text(const LshwJson& size);

}  // namespace kavrin
