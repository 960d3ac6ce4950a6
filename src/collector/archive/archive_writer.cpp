#include "collector/archive/archive_writer.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <lzma.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "collector/archive/archive_handles.h"
#include "error/os_error.h"

namespace kavrin {

namespace fs = std::filesystem;

namespace {

using Parts = std::vector<std::string>;

constexpr std::size_t BUFFER_SIZE = 64 * 1024;
// Memory set aside for a member read whole, whatever size its header claims.
constexpr std::uint64_t MAX_RESERVE = 16u << 20;

// The parts of a stored name with empty and "." parts dropped; empty when the
// name is absolute or climbs with "..".
std::optional<Parts> split_name(std::string_view name) {
  if (name.starts_with('/')) return std::nullopt;
  Parts parts;
  std::size_t begin = 0;
  while (begin <= name.size()) {
    std::size_t end = name.find('/', begin);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(begin, end - begin);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    begin = end + 1;
  }
  return parts;
}

std::string join(const Parts& parts, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count && i < parts.size(); ++i) {
    if (i) text += '/';
    text += parts[i];
  }
  return text;
}

// How a stored name is known to a later hard link naming it.
std::string stored_key(const std::string& name) {
  const std::optional<Parts> parts = split_name(name);
  return parts ? join(*parts, parts->size()) : std::string();
}

MemberFailure os_failure(int err, const fs::path& path) { return {err, os_error_text(err, path.string())}; }

MemberFailure archive_failure(std::string text) { return {0, std::move(text)}; }

// Opens the folder made of the first count parts, walking from dir, which is
// the folder of the first `from` parts; never follows a link, creates missing
// folders when asked. Invalid fd and errno on failure.
UniqueFd open_folder(int dir, const Parts& parts, std::size_t from, std::size_t count, bool create) {
  UniqueFd current(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (std::size_t i = from; current.open() && i < count; ++i) {
    const char* name = parts[i].c_str();
    UniqueFd next(::openat(current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.open() && errno == ENOENT && create) {
      if (::mkdirat(current.get(), name, 0700) != 0 && errno != EEXIST) return UniqueFd();
      next = UniqueFd(::openat(current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!next.open()) return UniqueFd();
    current = std::move(next);
  }
  return current;
}

int pwrite_all(int fd, const char* data, std::size_t size, off_t offset) {
  while (size > 0) {
    ssize_t done = ::pwrite(fd, data, size, offset);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return errno;
    if (done == 0) return EIO;
    data += done;
    size -= static_cast<std::size_t>(done);
    offset += done;
  }
  return 0;
}

// Where a member's data goes: a file, memory, or nowhere (checked only).
struct DataSink {
  int fd = -1;
  std::string* memory = nullptr;

  // errno, or 0.
  int put(const char* data, std::size_t size, std::uint64_t offset) const {
    if (fd >= 0) return pwrite_all(fd, data, size, static_cast<off_t>(offset));
    if (memory != nullptr && size > 0) {
      if (memory->size() == offset) {
        memory->append(data, size);  // zip data comes in order
      } else {
        if (memory->size() < offset + size) memory->resize(offset + size);
        std::memcpy(memory->data() + offset, data, size);
      }
    }
    return 0;
  }
};

bool zip_method_supported(zip_int32_t method) {
  switch (method) {
    case ZIP_CM_STORE:
    case ZIP_CM_DEFLATE:
    case ZIP_CM_BZIP2:
      return zip_compression_method_supported(method, 0) != 0;
    case ZIP_CM_LZMA:
      return true;  // through liblzma when libzip was built without it
    default:
      return false;
  }
}

// An LZMA dictionary may ask for up to 4 GiB; a hostile member must fail
// instead.
constexpr std::uint64_t LZMA_MEMORY_LIMIT = 256ull << 20;

struct LzmaStream {
  lzma_stream stream = LZMA_STREAM_INIT;
  ~LzmaStream() { lzma_end(&stream); }
};

struct FreeOptions {
  void operator()(void* options) const { std::free(options); }
};

}  // namespace

class ArchiveWriter::Source {
 public:
  virtual ~Source() = default;
  virtual bool next() = 0;
  // Writes the current member's data into the sink, at most its declared
  // size.
  virtual std::optional<MemberFailure> copy_data(const DataSink& sink, const fs::path& shown) = 0;

  struct Written {
    Parts parts;
    MemberType type;
    std::string link_target;
  };

  // The folder of the first count parts below the root, created when
  // missing; -1 and errno on failure. Members come folder by folder, so the
  // last folder opened is kept: reused as it is, or walked on from when the
  // next folder lies below it. It stays valid: this writer never removes a
  // folder nor puts anything else in its place.
  int folder(const Parts& parts, std::size_t count) {
    if (root_fd() < 0) return -1;
    const std::size_t have = folder_parts_.size();
    const bool below = folder_fd_.open() && have <= count &&
                       std::equal(folder_parts_.begin(), folder_parts_.end(), parts.begin());
    if (below && have == count) return folder_fd_.get();
    UniqueFd opened = below ? open_folder(folder_fd_.get(), parts, have, count, true)
                            : open_folder(root.get(), parts, 0, count, true);
    if (!opened.open()) {
      const int err = errno;
      folder_fd_.reset();
      folder_parts_.clear();
      errno = err;
      return -1;
    }
    folder_fd_ = std::move(opened);
    folder_parts_.assign(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(count));
    return folder_fd_.get();
  }

  // The places of a zip's members, read or written, below the root, so that
  // a member read into memory counts as if it were on disk: errno of the
  // place that a write would fail on, or 0. Zip members are plain files
  // and folders, so these sets and the disk cannot disagree.
  int place_error(const Parts& parts, bool folder) const {
    const std::size_t folders = folder ? parts.size() : parts.size() - 1;
    std::string path;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (parts[i].size() > NAME_MAX) return ENAMETOOLONG;
      if (i) path += '/';
      path += parts[i];
      if (i < folders ? files.contains(path) : folders_placed.contains(path)) return i < folders ? ENOTDIR : EISDIR;
    }
    return 0;
  }

  // The first `folders` parts are folders; with file, all the parts name a file.
  void note_place(const Parts& parts, std::size_t folders, bool file) {
    std::string path;
    for (std::size_t i = 0; i < parts.size() && (file || i < folders); ++i) {
      if (i) path += '/';
      path += parts[i];
      if (i < folders) folders_placed.insert(path);
    }
    if (file) files.insert(path);
  }

  // The root, created first when it is made on the first write; -1 and
  // errno on failure. A root that exists already is not ours: it is refused.
  int root_fd() {
    if (root.open()) return root.get();
    if (!create_root) {
      errno = EBADF;
      return -1;
    }
    if (::mkdir(root_path.c_str(), 0700) != 0) return -1;
    created_root = true;
    root = UniqueFd(::open(root_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return root.open() ? root.get() : -1;
  }

  ArchiveMember member;
  std::string stream_error;
  UniqueFd root;
  fs::path root_path;
  bool create_root = false;
  bool created_root = false;
  std::shared_ptr<const std::string> bytes;  // an archive in memory, kept while it is read
  bool tracks_places = false;  // zip: every place is noted
  std::unordered_map<std::string, Written> written;  // tar: by normalised stored name

  // Only tar hard links name earlier members.
  void remember(const std::string& name, Written what) {
    if (!tracks_places) written[stored_key(name)] = std::move(what);
  }
  std::unordered_set<std::string> files;
  std::unordered_set<std::string> folders_placed;

 private:
  Parts folder_parts_;
  UniqueFd folder_fd_;
};

namespace {

class ZipSource : public ArchiveWriter::Source {
 public:
  explicit ZipSource(ZipHandle zip) : zip_(std::move(zip)) {
    const zip_int64_t count = zip_get_num_entries(zip_.get(), 0);
    count_ = count > 0 ? static_cast<zip_uint64_t>(count) : 0;
  }

  static ZipHandle open(const fs::path& archive) {
    int error = 0;
    ZipHandle zip = open_zip_archive(archive, &error);
    if (!zip) throw OsError(error == ZIP_ER_OPEN || error == ZIP_ER_READ ? errno : EINVAL, archive.string());
    return zip;
  }

  bool next() override {
    if (index_ >= count_) return false;
    zip_stat_init(&stat_);
    if (zip_stat_index(zip_.get(), index_, 0, &stat_) != 0) {
      stream_error = zip_strerror(zip_.get());
      index_ = count_;
      return false;
    }
    current_ = index_++;
    member = ArchiveMember{};
    member.name = (stat_.valid & ZIP_STAT_NAME) ? stat_.name : "";
    member.type = member.name.ends_with('/') ? MemberType::DIRECTORY : MemberType::FILE;
    member.size = (stat_.valid & ZIP_STAT_SIZE) ? stat_.size : 0;
    member.check_sum = (stat_.valid & ZIP_STAT_CRC) ? stat_.crc : 0;
    return true;
  }

  std::optional<MemberFailure> copy_data(const DataSink& sink, const fs::path& shown) override {
    if ((stat_.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat_.encryption_method != ZIP_EM_NONE)
      return archive_failure("Encrypted member: " + member.name);
    if (!(stat_.valid & ZIP_STAT_COMP_METHOD) || !zip_method_supported(stat_.comp_method))
      return archive_failure("Unsupported compression method " + std::to_string(stat_.comp_method) + ": " + member.name);
    const bool own_lzma = stat_.comp_method == ZIP_CM_LZMA && !zip_compression_method_supported(ZIP_CM_LZMA, 0);
    ZipFileHandle file(zip_fopen_index(zip_.get(), current_, own_lzma ? ZIP_FL_COMPRESSED : 0));
    if (!file) return archive_failure(std::string(zip_strerror(zip_.get())) + ": " + member.name);
    if (own_lzma) return copy_lzma(file.get(), sink, shown);
    std::array<char, BUFFER_SIZE> buffer{};
    std::uint64_t total = 0;
    for (;;) {
      // One byte more than declared is asked for, to see a lying size; the
      // end of the stream is also where libzip checks the CRC.
      const std::uint64_t wanted = std::min<std::uint64_t>(buffer.size(), member.size - total + 1);
      const zip_int64_t got = zip_fread(file.get(), buffer.data(), wanted);
      if (got < 0) return archive_failure(std::string(zip_file_strerror(file.get())) + ": " + member.name);
      if (got == 0) break;
      if (auto failure = keep_data(sink, shown, buffer.data(), static_cast<std::uint64_t>(got), total)) return failure;
    }
    if (total != member.size) return archive_failure("Member data is shorter than its declared size: " + member.name);
    return std::nullopt;
  }

 private:
  // Writes what fits under the declared size at total and advances it.
  std::optional<MemberFailure> keep_data(const DataSink& sink, const fs::path& shown, const char* data, std::uint64_t length, std::uint64_t& total) {
    std::uint64_t keep = length;
    const bool too_long = total + keep > member.size;
    if (too_long) keep = member.size - total;
    if (int err = sink.put(data, keep, total)) return os_failure(err, shown);
    total += keep;
    if (too_long) return archive_failure("Member data exceeds its declared size: " + member.name);
    return std::nullopt;
  }

  // Zip LZMA data: a 4-byte header (version, properties size), the LZMA
  // properties, then a raw LZMA1 stream, with or without an end marker.
  // Decoded up to the declared size; the CRC then tells a lying size or
  // damaged data.
  std::optional<MemberFailure> copy_lzma(zip_file_t* file, const DataSink& sink, const fs::path& shown) {
    const auto damaged = [this](const std::string& why) { return archive_failure("Damaged LZMA data (" + why + "): " + member.name); };
    std::array<std::uint8_t, 9> header{};
    if (zip_fread(file, header.data(), header.size()) != static_cast<zip_int64_t>(header.size()) || header[2] != 5 || header[3] != 0)
      return damaged("header");
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, header.data() + 4, 5) != LZMA_OK) return damaged("properties");
    std::unique_ptr<void, FreeOptions> options(filters[0].options);
    auto* lzma_options = static_cast<lzma_options_lzma*>(filters[0].options);
    filters[0].id = LZMA_FILTER_LZMA1EXT;
    lzma_options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_options->ext_size_low = static_cast<std::uint32_t>(member.size);
    lzma_options->ext_size_high = static_cast<std::uint32_t>(member.size >> 32);
    LzmaStream lzma;
    if (lzma_raw_decoder(&lzma.stream, filters) != LZMA_OK) return damaged("decoder");
    lzma_memlimit_set(&lzma.stream, LZMA_MEMORY_LIMIT);

    std::array<std::uint8_t, BUFFER_SIZE> in{};
    std::array<std::uint8_t, BUFFER_SIZE> out{};
    std::uint64_t total = 0;
    std::uint32_t crc = 0;
    bool input_done = false;
    for (;;) {
      if (lzma.stream.avail_in == 0 && !input_done) {
        const zip_int64_t got = zip_fread(file, in.data(), in.size());
        if (got < 0) return archive_failure(std::string(zip_file_strerror(file)) + ": " + member.name);
        input_done = got == 0;
        lzma.stream.next_in = in.data();
        lzma.stream.avail_in = static_cast<std::size_t>(got);
      }
      lzma.stream.next_out = out.data();
      lzma.stream.avail_out = out.size();
      const lzma_ret result = lzma_code(&lzma.stream, input_done ? LZMA_FINISH : LZMA_RUN);
      const std::size_t produced = out.size() - lzma.stream.avail_out;
      crc = lzma_crc32(out.data(), produced, crc);
      if (auto failure = keep_data(sink, shown, reinterpret_cast<const char*>(out.data()), produced, total)) return failure;
      if (result == LZMA_STREAM_END) break;
      if (result == LZMA_MEMLIMIT_ERROR) return damaged("dictionary too large");
      if (result != LZMA_OK) return damaged("stream");
      if (input_done && produced == 0) return damaged("truncated");
    }
    if (total != member.size) return archive_failure("Member data is shorter than its declared size: " + member.name);
    if ((stat_.valid & ZIP_STAT_CRC) && crc != stat_.crc) return archive_failure("CRC error: " + member.name);
    return std::nullopt;
  }

  ZipHandle zip_;
  zip_uint64_t count_ = 0;
  zip_uint64_t index_ = 0;
  zip_uint64_t current_ = 0;
  zip_stat_t stat_{};
};

// A numeric tar header field: octal text, or base-256 when the high bit of
// the first byte is set.
std::uint64_t tar_number(const char* field, std::size_t width) {
  const auto first = static_cast<unsigned char>(field[0]);
  std::uint64_t value = 0;
  if (first & 0x80) {
    for (std::size_t i = 1; i < width; ++i) value = (value << 8) | static_cast<unsigned char>(field[i]);
    return value;
  }
  std::size_t i = 0;
  while (i < width && (field[i] == ' ' || field[i] == '\0')) ++i;
  for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) value = value * 8 + static_cast<std::uint64_t>(field[i] - '0');
  return value;
}

// The tar stream after decompression, read forward only, to find the raw
// header blocks that libarchive does not hand out (their checksum field).
// An uncompressed archive is read in place instead.
class TarHeaderReader {
 public:
  explicit TarHeaderReader(const fs::path& archive) : path_(archive) {}
  explicit TarHeaderReader(std::string_view bytes) : bytes_(bytes), in_memory_(true) {}

  // The checksum field of the member whose headers start at position; 0 if
  // it cannot be read.
  std::uint32_t check_sum_at(std::uint64_t position, bool compressed) {
    std::array<char, 512> block{};
    // Extension headers (pax, GNU long names) come first; the member's own
    // header is the first block that is not one of them.
    for (int hops = 0; hops < 64; ++hops) {
      if (!read_block(position, compressed, block)) return 0;
      const char type = block[156];
      if (type != 'x' && type != 'g' && type != 'L' && type != 'K' && type != 'X') {
        return static_cast<std::uint32_t>(tar_number(block.data() + 148, 8));
      }
      position += 512 + (tar_number(block.data() + 124, 12) + 511) / 512 * 512;
    }
    return 0;
  }

 private:
  bool read_block(std::uint64_t position, bool compressed, std::array<char, 512>& block) {
    if (!compressed && in_memory_) {
      if (position > bytes_.size() || bytes_.size() - position < block.size()) return false;
      std::copy_n(bytes_.data() + position, block.size(), block.data());
      return true;
    }
    if (!compressed) {
      if (!file_.open()) file_ = UniqueFd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
      return file_.open() && ::pread(file_.get(), block.data(), block.size(), static_cast<off_t>(position)) == 512;
    }
    if (!stream_) {
      stream_.reset(archive_read_new());
      archive_read_support_filter_gzip(stream_.get());
      archive_read_support_filter_bzip2(stream_.get());
      archive_read_support_filter_xz(stream_.get());
      archive_read_support_format_raw(stream_.get());
      archive_entry* entry = nullptr;
      const int opened = in_memory_ ? archive_read_open_memory(stream_.get(), bytes_.data(), bytes_.size())
                                    : archive_read_open_filename(stream_.get(), path_.c_str(), 64 * 1024);
      if (opened != ARCHIVE_OK ||
          archive_read_next_header(stream_.get(), &entry) != ARCHIVE_OK)
        broken_ = true;
    }
    if (broken_ || position < consumed_) return false;
    std::array<char, 16 * 1024> discard{};
    while (consumed_ < position) {
      const la_ssize_t got = archive_read_data(stream_.get(), discard.data(), std::min<std::uint64_t>(discard.size(), position - consumed_));
      if (got <= 0) {
        broken_ = true;
        return false;
      }
      consumed_ += static_cast<std::uint64_t>(got);
    }
    std::size_t have = 0;
    while (have < block.size()) {
      const la_ssize_t got = archive_read_data(stream_.get(), block.data() + have, block.size() - have);
      if (got <= 0) {
        broken_ = true;
        return false;
      }
      have += static_cast<std::size_t>(got);
    }
    consumed_ += block.size();
    return true;
  }

  fs::path path_;
  std::string_view bytes_;
  bool in_memory_ = false;
  UniqueFd file_;
  ArchiveHandle stream_;
  std::uint64_t consumed_ = 0;
  bool broken_ = false;
};

class TarSource : public ArchiveWriter::Source {
 public:
  explicit TarSource(const fs::path& archive) : headers_(archive) {
    int status = ARCHIVE_OK;
    reader_ = open_tar_archive(archive, &status);
    if (status != ARCHIVE_OK) {
      const int err = archive_errno(reader_.get());
      throw OsError(err > 0 ? err : EINVAL, archive.string());
    }
  }

  TarSource(std::string_view bytes, const fs::path& shown) : headers_(bytes) {
    int status = ARCHIVE_OK;
    reader_ = open_tar_bytes(bytes, &status);
    if (status != ARCHIVE_OK) throw OsError(EINVAL, shown.string());
  }

  bool next() override {
    if (done_) return false;
    const int result = archive_read_next_header(reader_.get(), &entry_);
    if (result == ARCHIVE_EOF || (result != ARCHIVE_OK && result != ARCHIVE_WARN)) {
      if (result != ARCHIVE_EOF) {
        const char* text = archive_error_string(reader_.get());
        stream_error = text ? text : "unreadable tar archive";
      }
      done_ = true;
      return false;
    }
    member = ArchiveMember{};
    const la_int64_t position = archive_read_header_position(reader_.get());
    if (position >= 0)
      member.check_sum = headers_.check_sum_at(static_cast<std::uint64_t>(position), archive_filter_code(reader_.get(), 0) != ARCHIVE_FILTER_NONE);
    const char* name = archive_entry_pathname(entry_);
    member.name = name ? name : "";
    const la_int64_t size = archive_entry_size(entry_);
    member.size = size > 0 ? static_cast<std::uint64_t>(size) : 0;
    if (const char* target = archive_entry_hardlink(entry_)) {
      member.type = MemberType::HARDLINK;
      member.link_target = target;
    } else {
      switch (archive_entry_filetype(entry_)) {
        case AE_IFREG:
          member.type = MemberType::FILE;
          break;
        case AE_IFDIR:
          member.type = MemberType::DIRECTORY;
          break;
        case AE_IFLNK: {
          member.type = MemberType::SYMLINK;
          const char* target_text = archive_entry_symlink(entry_);
          member.link_target = target_text ? target_text : "";
          break;
        }
        default:
          member.type = MemberType::OTHER;
      }
    }
    return true;
  }

  std::optional<MemberFailure> copy_data(const DataSink& sink, const fs::path& shown) override {
    for (;;) {
      const void* block = nullptr;
      std::size_t length = 0;
      la_int64_t offset = 0;
      const int result = archive_read_data_block(reader_.get(), &block, &length, &offset);
      if (result == ARCHIVE_EOF) break;
      if (result != ARCHIVE_OK && result != ARCHIVE_WARN) {
        const char* text = archive_error_string(reader_.get());
        return archive_failure(std::string(text ? text : "unreadable member data") + ": " + member.name);
      }
      if (offset < 0) return archive_failure("Member data out of place: " + member.name);
      const auto start = static_cast<std::uint64_t>(offset);
      std::uint64_t keep = length;
      const bool too_long = start > member.size || member.size - start < keep;
      if (too_long) keep = start > member.size ? 0 : member.size - start;
      if (int err = sink.put(static_cast<const char*>(block), keep, start)) return os_failure(err, shown);
      if (too_long) return archive_failure("Member data exceeds its declared size: " + member.name);
    }
    // Sparse members end in a hole that no block covers.
    if (sink.fd >= 0 && ::ftruncate(sink.fd, static_cast<off_t>(member.size)) != 0) return os_failure(errno, shown);
    return std::nullopt;
  }

 private:
  TarHeaderReader headers_;
  ArchiveHandle reader_;
  archive_entry* entry_ = nullptr;
  bool done_ = false;
};

}  // namespace

namespace {

void set_root(ArchiveWriter::Source& source, const fs::path& root, RootFolder root_folder) {
  source.root_path = root;
  if (root_folder == RootFolder::ON_FIRST_WRITE) {
    source.create_root = true;
    return;
  }
  source.root = UniqueFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!source.root.open()) throw OsError(errno, root.string());
}

}  // namespace

ArchiveWriter::ArchiveWriter(ArchiveKind kind, const fs::path& archive, const fs::path& root, RootFolder root_folder) {
  if (kind == ArchiveKind::ZIP) {
    source_ = std::make_unique<ZipSource>(ZipSource::open(archive));
    source_->tracks_places = true;
  } else {
    source_ = std::make_unique<TarSource>(archive);
  }
  set_root(*source_, root, root_folder);
}

ArchiveWriter::ArchiveWriter(ZipHandle zip, const fs::path& root, RootFolder root_folder) {
  if (!zip) throw std::logic_error("no zip archive to write from");
  source_ = std::make_unique<ZipSource>(std::move(zip));
  source_->tracks_places = true;
  set_root(*source_, root, root_folder);
}

ArchiveWriter::ArchiveWriter(ArchiveKind kind, std::shared_ptr<const std::string> bytes, const fs::path& root,
                             RootFolder root_folder) {
  if (!bytes) throw std::logic_error("no archive bytes to write from");
  if (kind == ArchiveKind::ZIP) {
    int error = 0;
    ZipHandle zip = open_zip_bytes(*bytes, &error);
    if (!zip) throw OsError(EINVAL, root.string());
    source_ = std::make_unique<ZipSource>(std::move(zip));
    source_->tracks_places = true;
  } else {
    source_ = std::make_unique<TarSource>(*bytes, root);
  }
  source_->bytes = std::move(bytes);
  set_root(*source_, root, root_folder);
}

bool ArchiveWriter::root_created() const { return source_->created_root; }

ArchiveWriter::~ArchiveWriter() = default;

bool ArchiveWriter::next() { return source_->next(); }

const ArchiveMember& ArchiveWriter::member() const { return source_->member; }

const std::string& ArchiveWriter::stream_error() const { return source_->stream_error; }

namespace {

// Where a member goes: its parts from the root and the path shown in failures.
struct Place {
  Parts parts;
  bool names_nothing = false;  // the stored name has no part of its own
  fs::path shown;
};

std::variant<Place, MemberFailure> find_place(const fs::path& root_path, const fs::path& destination,
                                              const std::string& name) {
  const fs::path relative = destination.lexically_normal().lexically_relative(root_path.lexically_normal());
  std::optional<Parts> dest_parts = split_name(relative.generic_string());
  if (relative.empty() || !dest_parts) return os_failure(EINVAL, destination);
  std::optional<Parts> name_parts = split_name(name);
  if (!name_parts) return os_failure(EINVAL, destination / name);
  Place place;
  place.names_nothing = name_parts->empty();
  place.parts = std::move(*dest_parts);
  place.parts.insert(place.parts.end(), name_parts->begin(), name_parts->end());
  place.shown = root_path / join(place.parts, place.parts.size());
  return place;
}

}  // namespace

std::optional<MemberFailure> ArchiveWriter::write(const fs::path& destination) {
  Source& src = *source_;
  const ArchiveMember& member = src.member;
  if (member.type == MemberType::OTHER) return std::nullopt;

  auto found_place = find_place(src.root_path, destination, member.name);
  if (auto* failure = std::get_if<MemberFailure>(&found_place)) return std::move(*failure);
  const Place& place = std::get<Place>(found_place);
  const Parts& parts = place.parts;
  const fs::path& shown = place.shown;

  if (member.type == MemberType::DIRECTORY) {
    if (src.tracks_places)
      if (const int err = src.place_error(parts, true)) return os_failure(err, shown);
    if (src.folder(parts, parts.size()) < 0) return os_failure(errno, shown);
    if (src.tracks_places) src.note_place(parts, parts.size(), false);
    src.remember(member.name, {parts, member.type, ""});
    return std::nullopt;
  }
  if (place.names_nothing) return os_failure(EISDIR, shown);
  if (src.tracks_places)
    if (const int err = src.place_error(parts, false)) return os_failure(err, shown);

  const int parent = src.folder(parts, parts.size() - 1);
  if (parent < 0) return os_failure(errno, shown);
  if (src.tracks_places) src.note_place(parts, parts.size() - 1, false);
  const std::string& last = parts.back();

  // What a hard link names: the earlier member, exactly as it was written.
  MemberType kind = member.type;
  std::string link_text = member.link_target;
  UniqueFd copy_from;
  if (kind == MemberType::HARDLINK) {
    std::optional<Parts> target = split_name(member.link_target);
    auto found = target ? src.written.find(join(*target, target->size())) : src.written.end();
    if (found == src.written.end() || found->second.type == MemberType::DIRECTORY)
      return archive_failure("Hard link to a member not extracted: " + member.link_target);
    if (found->second.parts == parts) return std::nullopt;
    kind = found->second.type;
    link_text = found->second.link_target;
    if (kind == MemberType::FILE) {
      const Parts& from = found->second.parts;
      UniqueFd from_parent = open_folder(src.root_fd(), from, 0, from.size() - 1, false);
      if (from_parent.open()) copy_from = UniqueFd(::openat(from_parent.get(), from.back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      if (!copy_from.open()) return os_failure(errno, src.root_path / join(from, from.size()));
    }
  }

  if (kind == MemberType::SYMLINK) {
    if (::symlinkat(link_text.c_str(), parent, last.c_str()) != 0) {
      struct stat st {};
      // Replace an earlier non-folder of the same place, as a fresh extraction would.
      if (errno != EEXIST || ::fstatat(parent, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode) ||
          ::unlinkat(parent, last.c_str(), 0) != 0 || ::symlinkat(link_text.c_str(), parent, last.c_str()) != 0)
        return os_failure(errno, shown);
    }
    src.remember(member.name, {parts, MemberType::SYMLINK, link_text});
    return std::nullopt;
  }

  UniqueFd out(::openat(parent, last.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.open()) return os_failure(errno, shown);
  if (src.tracks_places) src.note_place(parts, 0, true);
  if (copy_from.open()) {
    std::array<char, BUFFER_SIZE> buffer{};
    off_t offset = 0;
    for (;;) {
      const ssize_t got = ::read(copy_from.get(), buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return os_failure(errno, shown);
      if (got == 0) break;
      if (int err = pwrite_all(out.get(), buffer.data(), static_cast<std::size_t>(got), offset)) return os_failure(err, shown);
      offset += got;
    }
  } else if (auto failure = src.copy_data(DataSink{out.get(), nullptr}, shown)) {
    return failure;
  }
  src.remember(member.name, {parts, MemberType::FILE, ""});
  return std::nullopt;
}

std::optional<MemberFailure> ArchiveWriter::read(const fs::path& destination, std::string* into) {
  Source& src = *source_;
  if (!src.tracks_places) throw std::logic_error("only zip members are read into memory");
  const ArchiveMember& member = src.member;  // a zip member is a file or a folder
  if (into != nullptr) {
    into->clear();
    into->reserve(std::min<std::uint64_t>(member.size, MAX_RESERVE));
  }

  auto found_place = find_place(src.root_path, destination, member.name);
  if (auto* failure = std::get_if<MemberFailure>(&found_place)) return std::move(*failure);
  const Place& place = std::get<Place>(found_place);
  if (member.type == MemberType::DIRECTORY) {
    if (const int err = src.place_error(place.parts, true)) return os_failure(err, place.shown);
    src.note_place(place.parts, place.parts.size(), false);
    return std::nullopt;
  }
  if (place.names_nothing) return os_failure(EISDIR, place.shown);
  if (const int err = src.place_error(place.parts, false)) return os_failure(err, place.shown);
  src.note_place(place.parts, place.parts.size() - 1, true);
  return src.copy_data(DataSink{-1, into}, place.shown);
}

}  // namespace kavrin
