#pragma once
// A read-only mapping of a whole file that survives the file shrinking or
// failing under it. Touching a mapped page that the file no longer backs (a
// truncation since the mapping, a disk returning an I/O error) raises SIGBUS
// and would end the process; while a MappedFile lives, such a page reads as
// zeros instead and the mapping says it was damaged, so its reader can drop
// what it made of the bytes and go on with the next file.
#include <cstddef>
#include <string>
#include <string_view>

namespace kavrin {

class MappedFile {
 public:
  MappedFile() = default;
  // Maps the first `size` bytes of the open file `fd` (the descriptor may be
  // closed afterwards); a size of 0 maps nothing. Raises OsError naming
  // `path` when the system refuses the mapping.
  MappedFile(int fd, std::size_t size, const std::string& path);
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::string_view bytes() const;
  // Some page read as zeros because the file could not deliver it: the bytes
  // seen are not the file's.
  bool damaged() const;

 private:
  void release() noexcept;

  void* map_ = nullptr;
  std::size_t size_ = 0;
  int slot_ = -1;
};

}  // namespace kavrin
