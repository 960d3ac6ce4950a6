#pragma once
// Big-endian record reader for class files. Class files come from any archive
// on a server, so every read is checked against what the stream still holds
// before anything is allocated for it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kavrin {

// Every failure of decoding one class file.
class ClassFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One field of a decoded record: unsigned and signed integers, floats widened
// to double.
using RecordField = std::variant<std::uint64_t, std::int64_t, double>;

// A fixed-size big-endian layout in struct-module notation: ">" followed by
// B (u1), H (u2), I (u4), i (s4), f (float), q (s8), d (double).
class RecordLayout {
 public:
  static constexpr std::size_t MAX_FIELDS = 8;

  explicit RecordLayout(std::string_view text);  // std::invalid_argument on a bad layout

  // The process-wide decoder for a layout text, built on first use.
  static const RecordLayout& get(std::string_view text);

  std::size_t size() const noexcept { return size_; }
  std::size_t field_count() const noexcept { return count_; }

  struct Values {
    std::array<RecordField, MAX_FIELDS> fields{};
    std::size_t count = 0;
    std::uint64_t u(std::size_t i) const { return std::get<std::uint64_t>(fields.at(i)); }
    std::int64_t s(std::size_t i) const { return std::get<std::int64_t>(fields.at(i)); }
    double d(std::size_t i) const { return std::get<double>(fields.at(i)); }
  };

  // bytes must hold size() bytes.
  Values decode(const unsigned char* bytes) const;

 private:
  std::array<char, MAX_FIELDS> codes_{};
  std::size_t count_ = 0;
  std::size_t size_ = 0;
};

// Read-only stream buffer over bytes kept elsewhere (attribute bodies, fuzz
// input); seekable so the reader knows how much is left.
class MemoryStreamBuf : public std::streambuf {
 public:
  explicit MemoryStreamBuf(std::string_view bytes);

 protected:
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;
};

class ClassFileUnpacker {
 public:
  // The stream buffer must outlive the unpacker. When the buffer is seekable
  // its remaining length bounds every later read.
  explicit ClassFileUnpacker(std::streambuf& source);

  RecordLayout::Values unpack(std::string_view layout);
  RecordLayout::Values unpack_struct(const RecordLayout& layout);
  // The next count raw bytes; fails with "unpack file error" when fewer remain.
  std::string read(std::size_t count);

  std::size_t consumed() const noexcept { return consumed_; }
  // Bytes left in the stream, when its length is known.
  std::optional<std::uint64_t> remaining() const;

 private:
  void read_exact(char* out, std::size_t count);

  std::streambuf& source_;
  std::size_t consumed_ = 0;
  std::optional<std::uint64_t> length_;
};

}  // namespace kavrin
