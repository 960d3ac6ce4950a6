#include "collector/archive/archive_handles.h"

namespace kavrin {

ZipHandle open_zip_archive(const std::filesystem::path& path, int* error) {
  int code = 0;
  ZipHandle handle(zip_open(path.c_str(), ZIP_RDONLY, &code));
  if (error) *error = handle ? 0 : code;
  return handle;
}

ArchiveHandle open_tar_archive(const std::filesystem::path& path, int* status) {
  ArchiveHandle handle(archive_read_new());
  // Only tar, only these three compressions: anything else is not ours to open.
  archive_read_support_filter_gzip(handle.get());
  archive_read_support_filter_bzip2(handle.get());
  archive_read_support_filter_xz(handle.get());
  archive_read_support_format_tar(handle.get());
  int result = archive_read_open_filename(handle.get(), path.c_str(), 64 * 1024);
  if (status) *status = result;
  return handle;
}

ArchiveHandle open_compressed_stream(const std::filesystem::path& path, int* status) {
  ArchiveHandle handle(archive_read_new());
  archive_read_support_filter_all(handle.get());
  archive_read_support_format_raw(handle.get());
  int result = archive_read_open_filename(handle.get(), path.c_str(), 64 * 1024);
  if (status) *status = result;
  return handle;
}

}  // namespace kavrin
