#pragma once
// Owners of the libzip and libarchive handles, and the one way both readers
// open an archive, so the pre-check and the member writer always agree on
// what an archive is.
#include <archive.h>
#include <zip.h>

#include <filesystem>
#include <memory>
#include <string_view>

namespace kavrin {

struct ZipDiscard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipDiscard>;

struct ZipFileClose {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipFileHandle = std::unique_ptr<zip_file_t, ZipFileClose>;

struct ArchiveReadFree {
  void operator()(archive* handle) const { archive_read_free(handle); }
};
using ArchiveHandle = std::unique_ptr<archive, ArchiveReadFree>;

// Read-only; *error gets the libzip error code when the answer is empty.
ZipHandle open_zip_archive(const std::filesystem::path& path, int* error);

// The same over bytes in memory, which must outlive the handle.
ZipHandle open_zip_bytes(std::string_view bytes, int* error);

// A tar reader, plain or gzip/bzip2/xz, the compression judged from content
// only. The answer is never empty; opening failures are in archive_errno.
// Returns the status of archive_read_open_filename through *status.
ArchiveHandle open_tar_archive(const std::filesystem::path& path, int* status);

// The same over bytes in memory, which must outlive the handle.
ArchiveHandle open_tar_bytes(std::string_view bytes, int* status);

// One file read as a single stream, plain or in any compression libarchive
// knows (gzip, xz, lz4, zstd, ...), judged from content; the stream is the
// one entry of the answer. Returns the open status through *status.
ArchiveHandle open_compressed_stream(const std::filesystem::path& path, int* status);

}  // namespace kavrin
