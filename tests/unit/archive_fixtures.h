#pragma once
// Archives for the extraction tests, built at test time: real ones through
// libzip and libarchive, and hand-made bytes where a test needs what those
// writers refuse to produce (lying or huge declared sizes).
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"

namespace kavrin::test {

namespace fs = std::filesystem;

inline std::uint32_t crc32_of(const std::string& data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// ---- zip through libzip ----

struct ZipEntry {
  std::string name;
  std::string data;
  zip_int32_t method = ZIP_CM_STORE;
  bool symlink_bits = false;  // external attributes of a Unix link
  bool encrypted = false;
  bool directory = false;
};

inline void make_zip(const fs::path& path, const std::vector<ZipEntry>& entries, const std::string& comment = "") {
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!zip) throw std::runtime_error("zip_open");
  for (const auto& entry : entries) {
    zip_int64_t index = -1;
    if (entry.directory) {
      index = zip_dir_add(zip, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* source = zip_source_buffer(zip, entry.data.data(), entry.data.size(), 0);
      index = zip_file_add(zip, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    }
    if (index < 0) throw std::runtime_error(std::string("zip add: ") + zip_strerror(zip));
    const auto at = static_cast<zip_uint64_t>(index);
    if (!entry.directory) zip_set_file_compression(zip, at, entry.method, 0);
    if (entry.symlink_bits) zip_file_set_external_attributes(zip, at, 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16);
    if (entry.encrypted && zip_file_set_encryption(zip, at, ZIP_EM_AES_256, "secret") != 0)
      throw std::runtime_error("zip encryption");
  }
  if (!comment.empty()) zip_set_archive_comment(zip, comment.data(), static_cast<zip_uint16_t>(comment.size()));
  if (zip_close(zip) != 0) {
    std::string text = zip_strerror(zip);
    zip_discard(zip);
    throw std::runtime_error("zip_close: " + text);
  }
}

// Offsets of every central-directory header of a zip's bytes.
inline std::vector<std::size_t> central_headers(const std::string& bytes) {
  std::vector<std::size_t> found;
  for (std::size_t at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4))
    found.push_back(at);
  return found;
}

inline void put_le(std::string& bytes, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A zip written byte by byte, for what libzip will not write: declared sizes
// that lie or are huge (zip64 extras where they do not fit), LZMA members.
struct RawZipEntry {
  std::string name;
  std::string payload;    // the stored (compressed) bytes
  std::uint64_t declared = 0;  // uncompressed size
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint32_t crc = 0;
};

inline void make_raw_zip(const fs::path& path, const std::vector<RawZipEntry>& entries) {
  std::string local;
  std::string central;
  for (const auto& e : entries) {
    const bool big = e.declared >= 0xFFFFFFFFull;
    // The local extra holds both sizes; the central one only the field that
    // did not fit.
    std::string extra;
    std::string central_extra;
    if (big) {
      extra.assign(4 + 16, '\0');
      put_le(extra, 0, 0x0001, 2);
      put_le(extra, 2, 16, 2);
      put_le(extra, 4, e.declared, 8);
      put_le(extra, 12, e.payload.size(), 8);
      central_extra.assign(4 + 8, '\0');
      put_le(central_extra, 0, 0x0001, 2);
      put_le(central_extra, 2, 8, 2);
      put_le(central_extra, 4, e.declared, 8);
    }
    const std::size_t offset = local.size();
    std::string header(30, '\0');
    put_le(header, 0, 0x04034b50, 4);
    put_le(header, 4, big ? 45 : 63, 2);
    put_le(header, 6, e.flags, 2);
    put_le(header, 8, e.method, 2);
    put_le(header, 14, e.crc, 4);
    put_le(header, 18, big ? 0xFFFFFFFFull : e.payload.size(), 4);
    put_le(header, 22, big ? 0xFFFFFFFFull : e.declared, 4);
    put_le(header, 26, e.name.size(), 2);
    put_le(header, 28, extra.size(), 2);
    local += header + e.name + extra + e.payload;
    std::string entry(46, '\0');
    put_le(entry, 0, 0x02014b50, 4);
    put_le(entry, 4, big ? 45 : 63, 2);
    put_le(entry, 6, big ? 45 : 63, 2);
    put_le(entry, 8, e.flags, 2);
    put_le(entry, 10, e.method, 2);
    put_le(entry, 16, e.crc, 4);
    put_le(entry, 20, e.payload.size(), 4);
    put_le(entry, 24, big ? 0xFFFFFFFFull : e.declared, 4);
    put_le(entry, 28, e.name.size(), 2);
    put_le(entry, 30, central_extra.size(), 2);
    put_le(entry, 42, offset, 4);
    central += entry + e.name + central_extra;
  }
  std::string end(22, '\0');
  put_le(end, 0, 0x06054b50, 4);
  put_le(end, 8, entries.size(), 2);
  put_le(end, 10, entries.size(), 2);
  put_le(end, 12, central.size(), 4);
  put_le(end, 16, local.size(), 4);
  write_file(path, local + central + end);
}

// Stored members with the given declared sizes and no data at all.
inline void make_declared_zip(const fs::path& path, const std::vector<std::pair<std::string, std::uint64_t>>& entries) {
  std::vector<RawZipEntry> raw;
  for (const auto& [name, size] : entries) raw.push_back({name, "", size, 0, 0, 0});
  make_raw_zip(path, raw);
}

// ---- tar through libarchive ----

struct TarEntry {
  enum Kind { FILE, DIR, SYMLINK, HARDLINK, FIFO, CHARDEV } kind = FILE;
  std::string name;
  std::string data;  // FILE: content; SYMLINK/HARDLINK: target
};

// filter: ARCHIVE_FILTER_NONE, _GZIP, _BZIP2 or _XZ.
inline void make_tar(const fs::path& path, const std::vector<TarEntry>& entries, int filter = ARCHIVE_FILTER_NONE) {
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
  archive_write_set_format_pax_restricted(writer.get());
  if (filter != ARCHIVE_FILTER_NONE) archive_write_add_filter(writer.get(), filter);
  if (archive_write_open_filename(writer.get(), path.c_str()) != ARCHIVE_OK) throw std::runtime_error("tar open");
  for (const auto& item : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), item.name.c_str());
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), 0);
    switch (item.kind) {
      case TarEntry::FILE:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.data.size()));
        break;
      case TarEntry::DIR:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        break;
      case TarEntry::SYMLINK:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), item.data.c_str());
        break;
      case TarEntry::HARDLINK:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), item.data.c_str());
        break;
      case TarEntry::FIFO:
        archive_entry_set_filetype(entry.get(), AE_IFIFO);
        break;
      case TarEntry::CHARDEV:
        archive_entry_set_filetype(entry.get(), AE_IFCHR);
        archive_entry_set_rdevmajor(entry.get(), 1);
        archive_entry_set_rdevminor(entry.get(), 3);
        break;
    }
    if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(writer.get()));
    if (item.kind == TarEntry::FILE && !item.data.empty())
      archive_write_data(writer.get(), item.data.data(), item.data.size());
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK) throw std::runtime_error("tar close");
}

// One ustar header block for a regular file; the size in base-256 so any
// size fits.
inline std::string ustar_header(const std::string& name, std::uint64_t size) {
  std::string block(512, '\0');
  block.replace(0, name.size(), name);
  block.replace(100, 7, "0000644");
  block.replace(108, 7, "0000000");
  block.replace(116, 7, "0000000");
  block[124] = static_cast<char>(0x80);
  for (int i = 0; i < 8; ++i) block[135 - static_cast<std::size_t>(i)] = static_cast<char>((size >> (8 * i)) & 0xFF);
  block.replace(136, 11, "00000000000");
  block[156] = '0';
  block.replace(257, 6, std::string("ustar\0", 6));
  block.replace(263, 2, "00");
  block.replace(148, 8, "        ");
  unsigned sum = 0;
  for (unsigned char c : block) sum += c;
  char text[8];
  std::snprintf(text, sizeof text, "%06o", sum);
  block.replace(148, 7, std::string(text, 6) + '\0');
  return block;
}

// A plain tar of members with the given declared sizes whose data are holes
// of a sparse file: the archive is as long as declared but takes no space.
inline void make_sparse_tar(const fs::path& path, const std::vector<std::pair<std::string, std::uint64_t>>& entries) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) throw std::runtime_error("open sparse tar");
  std::uint64_t at = 0;
  for (const auto& [name, size] : entries) {
    const std::string header = ustar_header(name, size);
    if (::pwrite(fd, header.data(), header.size(), static_cast<off_t>(at)) != 512) throw std::runtime_error("pwrite");
    at += 512 + (size + 511) / 512 * 512;
  }
  ::ftruncate(fd, static_cast<off_t>(at + 1024));
  ::close(fd);
}

}  // namespace kavrin::test
