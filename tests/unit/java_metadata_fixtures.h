#pragma once
// Scratch folders, extracted-member records and log capture for the tests of
// the archive metadata parsers.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "collector/java/model/software_component.h"
#include "format/kavrin_json/exception_infos.h"
#include "log/logger_generator.h"

namespace kavrin::test {

namespace fs = std::filesystem;

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "kavrin_metadata_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }

  const fs::path& path() const { return path_; }

  fs::path write(const std::string& relative, const std::string& bytes) const {
    const fs::path file = path_ / relative;
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + file.string());
    return file;
  }

  // A member extracted to relative, shown in reports below content_root.
  JavaMemberInfo member(const std::string& relative, const std::string& content_root = "/opt/app.jar") const {
    return {(path_ / relative).string(), content_root + "/" + relative, 0};
  }
  // The same, with the file written first.
  JavaMemberInfo extract(const std::string& relative, const std::string& bytes,
                         const std::string& content_root = "/opt/app.jar") const {
    write(relative, bytes);
    return member(relative, content_root);
  }

 private:
  fs::path path_;
};

// Sends the log to a file of its own at debug level for the life of the
// object; also clears the exception list at both ends.
class LogCapture {
 public:
  explicit LogCapture(const fs::path& folder) {
    LoggerGenerator::reset();
    ExceptionInfos::reset();
    LoggerGenerator::set_log_folder(folder);
    if (!LoggerGenerator::set_log_level(LoggerGenerator::DEBUG, "20260102030405"))
      throw std::runtime_error("log level refused");
    log_file_ = LoggerGenerator::log_file_with_timestamp();
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  ~LogCapture() {
    LoggerGenerator::reset();
    ExceptionInfos::reset();
  }

  std::string text() const {
    std::ifstream in(log_file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool contains(const std::string& line_part) const { return text().find(line_part) != std::string::npos; }

 private:
  std::string log_file_;
};

}  // namespace kavrin::test
