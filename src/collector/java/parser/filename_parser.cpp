#include "collector/java/parser/filename_parser.h"

#include <optional>

#include "base/regex.h"
#include "base/text_util.h"
#include "collector/util/common_util.h"
#include "log/logger_generator.h"

namespace kavrin {

namespace {

// A release marker right after the "-" wins over a dotted number.
constexpr const char* RELEASE_PATTERN = R"((.+?)-((build|rc|r)\d+.*))";
constexpr const char* NUMBER_PATTERN = R"((.+?)-((\d+\.)*\d+(\S)*))";

struct NamePatterns {
  Regex release;
  Regex number;
  explicit NamePatterns(unsigned flags) : release(RELEASE_PATTERN, flags), number(NUMBER_PATTERN, flags) {}
};

std::optional<RegexMatch> match_name(std::string_view stem) {
  static const NamePatterns text(Regex::NONE);
  // File names need not be UTF-8; such names are matched byte by byte.
  static const NamePatterns bytes(Regex::BYTES);
  const NamePatterns& patterns = is_valid_utf8(stem) ? text : bytes;
  if (std::optional<RegexMatch> found = patterns.release.match(stem)) return found;
  return patterns.number.match(stem);
}

}  // namespace

void FilenameParser::parse_filename() {
  std::string_view stem = filename;
  stem.remove_suffix(CommonUtil::get_file_suffix(filename).size());
  const std::optional<RegexMatch> found = match_name(stem);
  if (found) {
    name = found->group(1);
    version = found->group(2);
    return;
  }
  LoggerGenerator::debug("Cannot get name and version from filename: " + filename + ".", LoggerGenerator::LOG_FILE);
  name = filename;
  version.clear();
}

}  // namespace kavrin
