#include "collector/util/common_util.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

#include "base/text_util.h"
#include "base/unique_fd.h"
#include "error/os_error.h"

namespace kavrin {

namespace fs = std::filesystem;

namespace {

bool is_link(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool is_dir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// os.path.dirname: everything before the last "/", trailing slashes dropped
// unless it is all slashes.
std::string dirname_of(const std::string& path) {
  const std::size_t cut = path.rfind('/');
  if (cut == std::string::npos) return "";
  std::string head = path.substr(0, cut + 1);
  if (head.find_first_not_of('/') != std::string::npos) head.erase(head.find_last_not_of('/') + 1);
  return head;
}

std::string basename_of(const std::string& path) {
  const std::size_t cut = path.rfind('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string read_link(const std::string& path) {
  std::string target(256, '\0');
  while (true) {
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) throw OsError(errno, path);
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

}  // namespace

std::pair<std::string, std::string> CommonUtil::abs_filename_with_ext(const fs::path& path) {
  const std::string text = path.string();
  struct stat st {};
  const bool is_file = ::stat(text.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (!is_file && !is_link(text)) return {"", ""};
  return {dirname_of(text), basename_of(text)};
}

void CommonUtil::create_dir(const fs::path& path) {
  if (is_dir(path.string())) return;
  // The usual case, only the last folder missing, costs one mkdir; the
  // walk below is for the others and says which level failed.
  if (::mkdir(path.c_str(), 0700) == 0) return;
  if (errno == EEXIST && is_dir(path.string())) return;
  // Every folder we create is private, parents included.
  // A file in the way of a parent shows up as ENOTDIR on the next level.
  const fs::path normal = path.lexically_normal();
  fs::path prefix;
  for (auto part = normal.begin(); part != normal.end(); ++part) {
    prefix /= *part;
    if (part->empty() || *part == "/" || *part == "." || *part == "..") continue;
    if (::mkdir(prefix.c_str(), 0700) == 0) continue;
    const int err = errno;
    if (err == EEXIST && (std::next(part) != normal.end() || is_dir(prefix.string()))) continue;
    throw OsError(err, prefix.string());
  }
}

std::string CommonUtil::get_default_encoding() {
  static constexpr std::string_view UTF_8 = "UTF-8";
  std::string_view locale;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      locale = value;
      break;
    }
  }
  // language_TERRITORY.encoding@modifier
  const std::size_t dot = locale.find('.');
  if (dot == std::string_view::npos) return std::string(UTF_8);
  std::string_view encoding = locale.substr(dot + 1);
  encoding = encoding.substr(0, encoding.find('@'));
  if (encoding.empty()) return std::string(UTF_8);
  std::string folded;
  for (const char c : encoding)
    if (c != '-' && c != '_') folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folded == "utf8" ? std::string(UTF_8) : std::string(encoding);
}

std::string CommonUtil::get_file_suffix(std::string_view file_name) {
  const std::size_t slash = file_name.rfind('/');
  std::string_view base = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  const std::size_t first = base.find_first_not_of('.');
  if (first == std::string_view::npos) return "";
  const std::size_t dot = base.rfind('.');
  return dot == std::string_view::npos || dot < first ? "" : std::string(base.substr(dot));
}

ComponentMetadataTypeEnum CommonUtil::get_metadata_type(std::string_view file_name) {
  const std::string suffix = get_file_suffix(file_name);
  const std::string_view ext = suffix.empty() ? std::string_view() : std::string_view(suffix).substr(1);
  if (ext == "jar") return ComponentMetadataTypeEnum::JAVA_JAR;
  if (ext == "war") return ComponentMetadataTypeEnum::JAVA_WAR;
  if (ext == "ear") return ComponentMetadataTypeEnum::JAVA_EAR;
  return ComponentMetadataTypeEnum::JAVA_SO_FILE;
}

bool CommonUtil::has_cycle(const fs::path& path) {
  std::string current = path.string();
  // Each step moves to the parent folder, so the loop ends at "/" or "".
  while (is_link(current)) {
    std::string target = read_link(current);
    if (!target.empty() && target.front() == '/') {
      const std::string folder = dirname_of(current);
      const fs::path start = fs::absolute(folder.empty() ? "." : folder).lexically_normal();
      target = fs::path(target).lexically_normal().lexically_relative(start).string();
    }
    if (target.find("..") != std::string::npos) return true;
    const std::string parent = dirname_of(current);
    if (parent == current) break;
    current = parent;
  }
  return false;
}

bool CommonUtil::is_binary_file(const fs::path& path) {
  const std::string text = path.string();
  if (is_dir(text)) return false;
  // A FIFO would block the open, a device may never end and opening some
  // (a watchdog, a tape) acts on the hardware: only regular files are opened.
  // The type is checked again on the open file, which may have been swapped.
  struct stat before {};
  if (::stat(text.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) return false;
  const UniqueFd fd(::open(text.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.open()) throw OsError(errno, text);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw OsError(errno, text);
  if (!S_ISREG(st.st_mode)) return false;
  std::array<char, 64 * 1024> buffer{};
  while (true) {
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      throw OsError(errno, text);
    }
    if (got == 0) return false;
    if (std::find(buffer.begin(), buffer.begin() + got, '\0') != buffer.begin() + got) return true;
  }
}

ComponentList& CommonUtil::hide_artifacts_version(ComponentList& artifacts) {
  for (Component& artifact : artifacts)
    if (std::string* version = metadata_version(artifact)) version->clear();
  return artifacts;
}

FileList& CommonUtil::hide_files_path(FileList& files) {
  for (File& file : files) file.location.path.clear();
  return files;
}

std::optional<std::string> CommonUtil::decode_default_encoding(std::string_view bytes, bool drop_undecodable,
                                                              std::string& error) {
  const std::string encoding = get_default_encoding();
  if (drop_undecodable && encoding == "UTF-8") return decode_utf8_dropping(bytes);
  const iconv_t raw = ::iconv_open("UTF-8", encoding.c_str());
  if (raw == reinterpret_cast<iconv_t>(-1)) {
    error = "unknown encoding: " + encoding;
    return std::nullopt;
  }
  struct IconvClose {
    void operator()(void* cd) const { ::iconv_close(static_cast<iconv_t>(cd)); }
  };
  const std::unique_ptr<void, IconvClose> cd(raw);
  std::string input(bytes);  // iconv wants a mutable input pointer
  char* in = input.data();
  std::size_t in_left = input.size();
  std::string out;
  std::array<char, 4096> buffer{};
  bool flushing = false;
  while (true) {
    char* out_ptr = buffer.data();
    std::size_t out_left = buffer.size();
    // A last call without input returns a stateful encoding to its initial shift state.
    const std::size_t rc = flushing ? ::iconv(raw, nullptr, nullptr, &out_ptr, &out_left)
                                    : ::iconv(raw, &in, &in_left, &out_ptr, &out_left);
    const int err = errno;
    out.append(buffer.data(), static_cast<std::size_t>(out_ptr - buffer.data()));
    if (rc != static_cast<std::size_t>(-1)) {
      if (flushing) return out;
      flushing = true;
      continue;
    }
    if (err == E2BIG) continue;
    if (err != EILSEQ && err != EINVAL) {
      error = std::strerror(err);
      return std::nullopt;
    }
    const std::size_t position = static_cast<std::size_t>(in - input.data());
    if (!drop_undecodable) {
      std::array<char, 8> hex{};
      std::snprintf(hex.data(), hex.size(), "0x%02x", static_cast<unsigned char>(input[position]));
      error = "'" + encoding + "' codec can't decode byte " + hex.data() + " in position " + std::to_string(position) +
              (err == EINVAL ? ": unexpected end of data" : ": invalid multibyte sequence");
      return std::nullopt;
    }
    if (err == EINVAL) {
      in_left = 0;  // an incomplete sequence at the end: drop it
    } else {
      ++in;
      --in_left;
    }
  }
}

}  // namespace kavrin
