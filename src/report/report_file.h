#pragma once
// A report file being written through its descriptor; every failure is an
// OsError naming the file.
#include <string>
#include <string_view>

namespace kavrin {

// The UTF-8 byte-order mark that "utf-8-sig" puts first.
inline constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

// The whole content of a file the report is made from; OsError when it
// cannot be opened or read.
std::string read_input_file(const std::string& path);

class ReportFile {
 public:
  // open(2) of path with the flags and mode, then its mode set exactly to
  // mode, whatever the umask or an earlier file had.
  ReportFile(std::string path, int flags, unsigned mode);
  ~ReportFile();
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;

  void write(std::string_view data);
  // fsync(2) and close(2) report late write failures (a full disk on NFS,
  // say). A file not closed through here, or whose close failed, is removed
  // when the object goes: only whole files stay.
  void close();

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
  bool complete_ = false;
};

}  // namespace kavrin
