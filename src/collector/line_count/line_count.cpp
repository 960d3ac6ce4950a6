#include "collector/line_count/line_count.h"

#include "collector/util/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/text_util.h"
#include "base/unique_fd.h"
#include "error/os_error.h"
#include "format/kavrin_json/exception_infos.h"
#include "log/logger_generator.h"

namespace kavrin {

namespace fs = std::filesystem;

namespace {

struct ExtensionLanguage {
  std::string_view extension;
  std::string_view language;
};

// The counted extensions (compared case-sensitively) and their languages.
constexpr std::array<ExtensionLanguage, 28> EXTENSIONS = {{
    {"java", "Java"}, {"c", "C"},     {"cpp", "C++"},  {"h", "C"},     {"py", "Python"}, {"sh", "Shell"},
    {"bash", "Shell"}, {"ksh", "Shell"}, {"zsh", "Shell"}, {"csh", "Shell"}, {"tcsh", "Shell"}, {"js", "JS"},
    {"css", "CSS"},   {"html", "HTML"}, {"cc", "C++"},  {"cp", "C++"},   {"cxx", "C++"},   {"CPP", "C++"},
    {"c++", "C++"},   {"C", "C++"},     {"hh", "C++"},  {"H", "C++"},    {"hp", "C++"},    {"hxx", "C++"},
    {"hpp", "C++"},   {"HPP", "C++"},   {"h++", "C++"}, {"tcc", "C++"},
}};

constexpr std::array<std::string_view, 8> IGNORED_FOLDERS = {"node_modules", "dist",  "target", "build",
                                                              "venv",         ".git", ".vscode", ".idea"};

// The counted extension of a file name, or nullptr. The extension is the text
// after the last dot; a name without a dot, or whose only dot leads it, has none.
const ExtensionLanguage* counted_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return nullptr;
  const std::string_view extension = name.substr(dot + 1);
  for (const auto& entry : EXTENSIONS)
    if (entry.extension == extension) return &entry;
  return nullptr;
}

bool is_ignored_folder(std::string_view name) {
  for (const auto ignored : IGNORED_FOLDERS)
    if (ignored == name) return true;
  return false;
}

// Counts, while the bytes stream past, the lines that hold something besides
// white space once undecodable bytes are dropped. Every "\r" and "\n" ends a
// line: "\r\n" then gives one extra empty line, which is blank and so never
// counted. Only the start of a line that is still blank is kept, so long lines
// cost no memory.
class NonBlankLineCounter {
 public:
  void feed(std::string_view bytes) {
    for (const char c : bytes) {
      if (c == '\n' || c == '\r') {
        end_line();
        continue;
      }
      if (non_blank_) continue;
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x80 && !is_ascii_space(byte)) {
        non_blank_ = true;
        pending_.clear();
        continue;
      }
      pending_ += c;
      if (pending_.size() >= 64) settle_pending(false);
    }
  }

  std::int64_t finish() {
    end_line();
    return count_;
  }

 private:
  static bool is_ascii_space(unsigned char byte) {
    return byte == ' ' || (byte >= '\t' && byte <= '\r') || (byte >= 0x1c && byte <= 0x1f);
  }

  // Decodes what is settled of the pending bytes: all of them at the line's
  // end, otherwise everything before the last byte that may start a
  // character still incomplete. Decoding resynchronises at every byte that
  // is not a continuation byte, so the pieces decode as the whole line would.
  void settle_pending(bool line_end) {
    std::size_t cut = pending_.size();
    if (!line_end) {
      std::size_t start = pending_.size();
      while (start > 0 && (static_cast<unsigned char>(pending_[start - 1]) & 0xC0) == 0x80) --start;
      // Further than 3 continuation bytes back, no character can be incomplete.
      if (start > 0 && pending_.size() - (start - 1) <= 4) cut = start - 1;
    }
    if (!py_strip(decode_utf8_dropping(std::string_view(pending_).substr(0, cut))).empty()) {
      non_blank_ = true;
      pending_.clear();
      return;
    }
    pending_.erase(0, cut);
  }

  void end_line() {
    if (!non_blank_ && !pending_.empty()) settle_pending(true);
    if (non_blank_) ++count_;
    non_blank_ = false;
    pending_.clear();
  }

  std::string pending_;  // undecided bytes of the current line while it is still blank
  bool non_blank_ = false;
  std::int64_t count_ = 0;
};

std::int64_t count_file_lines(const fs::path& path, bool& is_regular) {
  // Non-blocking, so that a FIFO put in place of the file cannot stop the
  // count; it is then passed over like any file that is not regular.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.open()) throw OsError(errno, path.string());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw OsError(errno, path.string());
  is_regular = S_ISREG(st.st_mode);
  if (!is_regular) return 0;

  NonBlankLineCounter counter;
  std::array<char, 1 << 16> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw OsError(errno, path.string());
    }
    if (n == 0) break;
    counter.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  return counter.finish();
}

// Totals per extension, extensions in the order their first file was met.
using ExtensionTotals = std::vector<std::pair<const ExtensionLanguage*, std::int64_t>>;

void add_total(ExtensionTotals& totals, const ExtensionLanguage* extension, std::int64_t lines) {
  for (auto& [known, total] : totals) {
    if (known == extension) {
      total += lines;
      return;
    }
  }
  totals.emplace_back(extension, lines);
}

// Top-down, like os.walk without following links to folders; ignored
// folders are pruned, never entered.
void count_folder(const fs::path& top, ExtensionTotals& totals) {
  walk_top_down(top, [&](const fs::path& root, std::vector<std::string>& dirs, const std::vector<std::string>& files) {
    std::erase_if(dirs, [](const std::string& name) { return is_ignored_folder(name); });
    for (const auto& name : files) {
      const ExtensionLanguage* extension = counted_extension(name);
      if (!extension) continue;
      const fs::path path = root / name;
      std::error_code stat_ec;
      if (!fs::is_regular_file(path, stat_ec)) continue;  // broken links, FIFOs, devices
      bool is_regular = false;
      std::int64_t lines = 0;
      try {
        lines = count_file_lines(path, is_regular);
      } catch (const std::system_error& e) {
        // One file the user cannot read must not end the statement; it is
        // named so the count is known to leave it out.
        LoggerGenerator::warn("The source file " + path.string() + " cannot be read and its lines are not counted: " +
                                  e.code().message(),
                              LoggerGenerator::BOTH);
        ExceptionInfos::note_failed_path(path.string(), e);
        continue;
      }
      if (is_regular) add_total(totals, extension, lines);
    }
    return true;
  });
}

}  // namespace

std::string count_lines_of_code(const std::vector<std::string>& folders) {
  ExtensionTotals totals;
  for (const auto& folder : folders) count_folder(folder, totals);

  std::vector<std::pair<std::string_view, std::int64_t>> languages;
  for (const auto& [extension, total] : totals) {
    bool known = false;
    for (auto& [language, sum] : languages) {
      if (language == extension->language) {
        sum += total;
        known = true;
      }
    }
    if (!known) languages.emplace_back(extension->language, total);
  }

  std::string text;
  for (const auto& [language, total] : languages) {
    if (!text.empty()) text += ',';
    text.append(language).append(": ").append(std::to_string(total));
  }
  return text;
}

}  // namespace kavrin
