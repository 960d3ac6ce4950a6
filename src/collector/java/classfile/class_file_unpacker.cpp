#include "collector/java/classfile/class_file_unpacker.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace kavrin {

namespace {

constexpr std::string_view UNPACK_ERROR = "unpack file error";

std::size_t code_size(char code) {
  switch (code) {
    case 'B': return 1;
    case 'H': return 2;
    case 'I': case 'i': case 'f': return 4;
    case 'q': case 'd': return 8;
    default: return 0;
  }
}

std::uint64_t big_endian(const unsigned char* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t k = 0; k < n; ++k) v = (v << 8) | p[k];
  return v;
}

}  // namespace

RecordLayout::RecordLayout(std::string_view text) {
  if (text.empty() || text.front() != '>') throw std::invalid_argument("record layout must be big-endian: " + std::string(text));
  for (const char code : text.substr(1)) {
    const std::size_t n = code_size(code);
    if (n == 0 || count_ == MAX_FIELDS) throw std::invalid_argument("bad record layout: " + std::string(text));
    codes_[count_++] = code;
    size_ += n;
  }
  if (count_ == 0) throw std::invalid_argument("empty record layout");
}

const RecordLayout& RecordLayout::get(std::string_view text) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<const RecordLayout>, std::less<>> cache;
  const std::lock_guard lock(mutex);
  auto it = cache.find(text);
  if (it == cache.end()) it = cache.emplace(std::string(text), std::make_unique<const RecordLayout>(text)).first;
  return *it->second;
}

RecordLayout::Values RecordLayout::decode(const unsigned char* bytes) const {
  Values values;
  values.count = count_;
  for (std::size_t k = 0; k < count_; ++k) {
    const std::size_t n = code_size(codes_[k]);
    const std::uint64_t raw = big_endian(bytes, n);
    bytes += n;
    switch (codes_[k]) {
      case 'i': values.fields[k] = static_cast<std::int64_t>(static_cast<std::int32_t>(raw)); break;
      case 'q': values.fields[k] = static_cast<std::int64_t>(raw); break;
      case 'f': values.fields[k] = static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(raw))); break;
      case 'd': values.fields[k] = std::bit_cast<double>(raw); break;
      default: values.fields[k] = raw; break;
    }
  }
  return values;
}

MemoryStreamBuf::MemoryStreamBuf(std::string_view bytes) {
  // The get area is only ever read; streambuf's interface wants char*.
  char* begin = const_cast<char*>(bytes.data());
  setg(begin, begin, begin + bytes.size());
}

MemoryStreamBuf::pos_type MemoryStreamBuf::seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) {
  if (!(which & std::ios_base::in)) return pos_type(off_type(-1));
  off_type base = 0;
  if (dir == std::ios_base::cur) base = gptr() - eback();
  else if (dir == std::ios_base::end) base = egptr() - eback();
  const off_type target = base + off;
  if (target < 0 || target > egptr() - eback()) return pos_type(off_type(-1));
  setg(eback(), eback() + target, egptr());
  return pos_type(target);
}

MemoryStreamBuf::pos_type MemoryStreamBuf::seekpos(pos_type pos, std::ios_base::openmode which) {
  return seekoff(off_type(pos), std::ios_base::beg, which);
}

ClassFileUnpacker::ClassFileUnpacker(std::streambuf& source) : source_(source) {
  const auto start = source_.pubseekoff(0, std::ios_base::cur, std::ios_base::in);
  if (start == std::streampos(std::streamoff(-1))) return;
  const auto end = source_.pubseekoff(0, std::ios_base::end, std::ios_base::in);
  if (end != std::streampos(std::streamoff(-1)) && end >= start) length_ = static_cast<std::uint64_t>(end - start);
  source_.pubseekpos(start, std::ios_base::in);
}

std::optional<std::uint64_t> ClassFileUnpacker::remaining() const {
  if (!length_) return std::nullopt;
  return *length_ > consumed_ ? *length_ - consumed_ : 0;
}

void ClassFileUnpacker::read_exact(char* out, std::size_t count) {
  if (count == 0) return;
  const auto got = source_.sgetn(out, static_cast<std::streamsize>(count));
  if (got < 0 || static_cast<std::size_t>(got) != count) throw ClassFileError(std::string(UNPACK_ERROR));
  consumed_ += count;
}

RecordLayout::Values ClassFileUnpacker::unpack(std::string_view layout) { return unpack_struct(RecordLayout::get(layout)); }

RecordLayout::Values ClassFileUnpacker::unpack_struct(const RecordLayout& layout) {
  std::array<unsigned char, RecordLayout::MAX_FIELDS * 8> bytes{};
  read_exact(reinterpret_cast<char*>(bytes.data()), layout.size());
  return layout.decode(bytes.data());
}

std::string ClassFileUnpacker::read(std::size_t count) {
  if (const auto left = remaining(); left && count > *left) throw ClassFileError(std::string(UNPACK_ERROR));
  std::string out;
  if (length_) {
    out.resize(count);
    read_exact(out.data(), count);
    return out;
  }
  // Unknown length: grow in steps so a lying count cannot claim memory the
  // stream does not back.
  constexpr std::size_t STEP = 64 * 1024;
  while (out.size() < count) {
    const std::size_t n = std::min(STEP, count - out.size());
    const std::size_t at = out.size();
    out.resize(at + n);
    read_exact(out.data() + at, n);
  }
  return out;
}

}  // namespace kavrin
