/*
 * Works out which distribution the host runs by reading one text file and picking a name from it.
 * get_kernel_supplier_enum gets its text from read_os_release, which settles on the first listed
 * path that exists and evens out its line ends. It then tries its patterns from the most telling
 * to the least. A file that is missing or cannot be read ends as an empty string, not as an error.
 */
#include "collector/os/os_release.h"

#include <array>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

#include "base/regex.h"
#include "base/text_util.h"

namespace kavrin {

namespace fs = std::filesystem;

namespace {

// The order is the precedence. The paths are relative because joining one with a leading slash
// would drop release_root.
constexpr std::array<std::string_view, 5> RELEASE_FILES = {
    "etc/os-release", "usr/lib/os-release", "etc/system-release-cpe", "etc/redhat-release", "bin/busybox"};

// A text file read in universal-newline mode: "\r\n" and "\r" become "\n",
// so the line patterns see the same lines whatever the file used.
std::string normalise_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    // Skips the second half of a pair, so "a\r\nb" gets one line break and not two.
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

// str.strip('"').strip("'")
std::string strip_quotes(std::string_view value) {
  // Double quotes go first, then single ones, so "'x'" ends as x. A value made only of quotes
  // gives an empty string.
  for (const char quote : {'"', '\''}) {
    const std::size_t begin = value.find_first_not_of(quote);
    if (begin == std::string_view::npos) return "";
    value = value.substr(begin, value.find_last_not_of(quote) - begin + 1);
  }
  return std::string(value);
}

}  // namespace

std::string read_os_release(const fs::path& release_root) {
  for (const std::string_view name : RELEASE_FILES) {
    const fs::path path = release_root / name;
    std::error_code ec;
    // Only a missing path leads on to the next name; once a file exists, its result is final even
    // when it is empty.
    if (!fs::exists(path, ec)) continue;
    std::string content;
    try {
      std::ifstream in(path, std::ios::binary);
      content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (!in.is_open() || in.bad()) return "";
    } catch (const std::ios_base::failure&) {
      return "";  // a folder, say
    }
    return is_valid_utf8(content) ? normalise_line_ends(content) : "";
  }
  return "";
}

std::string get_kernel_supplier_enum(const fs::path& release_root) {
  // PRETTY_NAME has to be searched first, because the unanchored NAME= patterns would also match
  // inside PRETTY_NAME=.
  static const Regex pretty_name("(?m)PRETTY_NAME=(?P<whole_name>.*)", Regex::IGNORECASE);
  static const Regex name_and_version("(?m)(?m)NAME=(?P<name>.*)[.\\n]*VERSION=(?P<version>.*)", Regex::IGNORECASE);
  static const Regex name_only("(?m)NAME=(?P<name>.*)", Regex::IGNORECASE);

  const std::string content = read_os_release(release_root);
  if (const auto m = pretty_name.search(content)) return strip_quotes(m->group("whole_name"));
  if (const auto m = name_and_version.search(content))
    return strip_quotes(m->group("name")) + " " + strip_quotes(m->group("version"));
  if (const auto m = name_only.search(content)) return strip_quotes(m->group("name"));
  return "";
}

}  // namespace kavrin
