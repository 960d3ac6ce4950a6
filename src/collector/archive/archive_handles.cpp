/*
 * Opens zip archives through libzip, and tars or single compressed streams through libarchive,
 * handing back owning handles. A failed zip open gives an empty handle, while the libarchive
 * functions return theirs even then, so callers must check the status before reading entries.
 */
#include "collector/archive/archive_handles.h"

namespace kavrin {

ZipHandle open_zip_archive(const std::filesystem::path& path, int* error) {
  int code = 0;
  ZipHandle handle(zip_open(path.c_str(), ZIP_RDONLY, &code));
  if (error) *error = handle ? 0 : code;
  return handle;
}

ZipHandle open_zip_bytes(std::string_view bytes, int* error) {
  zip_error_t failure;
  zip_error_init(&failure);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &failure);
  ZipHandle handle(source ? zip_open_from_source(source, ZIP_RDONLY, &failure) : nullptr);
  // The source belongs to the archive only once the open succeeds; freeing it after that would
  // release it twice, here and through the handle.
  if (!handle && source) zip_source_free(source);
  // Must be read before zip_error_fini releases the error.
  if (error) *error = handle ? 0 : zip_error_code_zip(&failure);
  zip_error_fini(&failure);
  return handle;
}

namespace {

// Only tar, only these three compressions: anything else is not ours to open.
ArchiveHandle new_tar_reader() {
  ArchiveHandle handle(archive_read_new());
  archive_read_support_filter_gzip(handle.get());
  archive_read_support_filter_bzip2(handle.get());
  archive_read_support_filter_xz(handle.get());
  archive_read_support_format_tar(handle.get());
  return handle;
}

}  // namespace

ArchiveHandle open_tar_archive(const std::filesystem::path& path, int* status) {
  ArchiveHandle handle = new_tar_reader();
  int result = archive_read_open_filename(handle.get(), path.c_str(), 64 * 1024);
  if (status) *status = result;
  return handle;
}

ArchiveHandle open_tar_bytes(std::string_view bytes, int* status) {
  ArchiveHandle handle = new_tar_reader();
  int result = archive_read_open_memory(handle.get(), bytes.data(), bytes.size());
  if (status) *status = result;
  return handle;
}

ArchiveHandle open_compressed_stream(const std::filesystem::path& path, int* status) {
  ArchiveHandle handle(archive_read_new());
  archive_read_support_filter_all(handle.get());
  // With raw as the only format, a gzipped tar comes out as the tar's own bytes, not as its
  // members.
  archive_read_support_format_raw(handle.get());
  int result = archive_read_open_filename(handle.get(), path.c_str(), 64 * 1024);
  if (status) *status = result;
  return handle;
}

}  // namespace kavrin
