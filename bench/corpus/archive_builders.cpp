#include "archive_builders.h"

#include <archive_entry.h>
#include <sys/stat.h>

#include <stdexcept>

namespace kavrin::corpus {

namespace {

// CORPUS_TIME as an MS-DOS date (time 00:00:00 is zero); set as such, not
// through zip_file_set_mtime, which would go through the local time zone.
constexpr zip_uint16_t DOS_DATE = ((2024 - 1980) << 9) | (1 << 5) | 1;

}  // namespace

ZipBuilder::ZipBuilder() {
  zip_error_t error;
  zip_error_init(&error);
  source_.reset(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (source_) zip_.reset(zip_open_from_source(source_.get(), ZIP_TRUNCATE, &error));
  if (!zip_) {
    const std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw std::runtime_error("cannot start a zip in memory: " + text);
  }
  zip_source_keep(source_.get());  // the bytes are read back after zip_close
}

void ZipBuilder::stamp(zip_int64_t index, unsigned mode) {
  const auto at = static_cast<zip_uint64_t>(index);
  if (zip_file_set_dostime(zip_.get(), at, 0, DOS_DATE, 0) != 0 ||
      zip_file_set_external_attributes(zip_.get(), at, 0, ZIP_OPSYS_UNIX, mode << 16) != 0)
    throw std::runtime_error(std::string("zip attributes: ") + zip_strerror(zip_.get()));
}

void ZipBuilder::add(const std::string& name, std::string data, bool deflate) {
  const std::string& kept = data_.emplace_back(std::move(data));
  zip_source_t* member = zip_source_buffer(zip_.get(), kept.data(), kept.size(), 0);
  if (!member) throw std::runtime_error(std::string("zip source: ") + zip_strerror(zip_.get()));
  const zip_int64_t index = zip_file_add(zip_.get(), name.c_str(), member, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(member);
    throw std::runtime_error("zip add " + name + ": " + zip_strerror(zip_.get()));
  }
  if (zip_set_file_compression(zip_.get(), static_cast<zip_uint64_t>(index), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) != 0)
    throw std::runtime_error(std::string("zip compression: ") + zip_strerror(zip_.get()));
  stamp(index, S_IFREG | 0644);
}

void ZipBuilder::add_directory(const std::string& name) {
  const zip_int64_t index = zip_dir_add(zip_.get(), name.c_str(), ZIP_FL_ENC_UTF_8);
  if (index < 0) throw std::runtime_error("zip directory " + name + ": " + zip_strerror(zip_.get()));
  stamp(index, S_IFDIR | 0755);
}

std::string ZipBuilder::finish() {
  zip_t* zip = zip_.release();
  if (zip_close(zip) != 0) {
    const std::string text = zip_strerror(zip);
    zip_discard(zip);
    throw std::runtime_error("zip close: " + text);
  }
  data_.clear();
  zip_source_t* source = source_.get();
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_source_stat(source, &stat) != 0 || zip_source_open(source) != 0)
    throw std::runtime_error("zip read back: " + std::string(zip_error_strerror(zip_source_error(source))));
  std::string out(stat.size, '\0');
  std::size_t done = 0;
  while (done < out.size()) {
    const zip_int64_t n = zip_source_read(source, out.data() + done, out.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  zip_source_close(source);
  if (done != out.size()) throw std::runtime_error("zip read back: short read");
  return out;
}

TarBuilder::TarBuilder(bool gzip) : writer_(archive_write_new()) {
  archive* a = writer_.get();
  if (!a || archive_write_set_format_ustar(a) != ARCHIVE_OK) throw std::runtime_error("tar: no ustar writer");
  if (gzip) {
    // Without "timestamp" the gzip header would carry the time of writing.
    if (archive_write_add_filter_gzip(a) != ARCHIVE_OK ||
        archive_write_set_filter_option(a, "gzip", "timestamp", nullptr) != ARCHIVE_OK)
      throw std::runtime_error(std::string("tar gzip: ") + archive_error_string(a));
  }
  const auto append = [](archive*, void* self, const void* buffer, std::size_t length) -> la_ssize_t {
    static_cast<TarBuilder*>(self)->out_.append(static_cast<const char*>(buffer), length);
    return static_cast<la_ssize_t>(length);
  };
  if (archive_write_open(a, this, nullptr, append, nullptr) != ARCHIVE_OK)
    throw std::runtime_error(std::string("tar open: ") + archive_error_string(a));
}

void TarBuilder::header(const std::string& name, unsigned type, unsigned mode, std::int64_t size, const std::string& link) {
  std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
  archive_entry_set_pathname(entry.get(), name.c_str());
  archive_entry_set_filetype(entry.get(), type);
  archive_entry_set_perm(entry.get(), mode);
  archive_entry_set_size(entry.get(), size);
  archive_entry_set_mtime(entry.get(), CORPUS_TIME, 0);
  archive_entry_set_uid(entry.get(), 0);
  archive_entry_set_gid(entry.get(), 0);
  archive_entry_set_uname(entry.get(), "root");
  archive_entry_set_gname(entry.get(), "root");
  if (!link.empty()) archive_entry_set_symlink(entry.get(), link.c_str());
  if (archive_write_header(writer_.get(), entry.get()) != ARCHIVE_OK)
    throw std::runtime_error("tar header " + name + ": " + archive_error_string(writer_.get()));
}

void TarBuilder::add_file(const std::string& name, const std::string& data, unsigned mode) {
  header(name, AE_IFREG, mode, static_cast<std::int64_t>(data.size()), "");
  if (!data.empty() && archive_write_data(writer_.get(), data.data(), data.size()) != static_cast<la_ssize_t>(data.size()))
    throw std::runtime_error("tar data " + name + ": " + archive_error_string(writer_.get()));
}

void TarBuilder::add_directory(const std::string& name) { header(name, AE_IFDIR, 0755, 0, ""); }

void TarBuilder::add_symlink(const std::string& name, const std::string& target) {
  header(name, AE_IFLNK, 0777, 0, target);
}

std::string TarBuilder::finish() {
  if (archive_write_close(writer_.get()) != ARCHIVE_OK)
    throw std::runtime_error(std::string("tar close: ") + archive_error_string(writer_.get()));
  writer_.reset();
  return std::move(out_);
}

}  // namespace kavrin::corpus
