#pragma once
// Zip and tar archives built in memory, one at a time, with every time stamp,
// owner and attribute fixed so that the bytes depend on the content alone.
#include <archive.h>
#include <zip.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace kavrin::corpus {

// 2024-01-01 00:00:00, the time of every entry and file of the corpus.
inline constexpr std::int64_t CORPUS_TIME = 1704067200;

class ZipBuilder {
 public:
  ZipBuilder();
  ZipBuilder(const ZipBuilder&) = delete;
  ZipBuilder& operator=(const ZipBuilder&) = delete;

  void add(const std::string& name, std::string data, bool deflate);
  void add_directory(const std::string& name);
  std::string finish();

 private:
  struct SourceFree {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
  };
  struct ZipDiscard {
    void operator()(zip_t* zip) const { zip_discard(zip); }
  };
  void stamp(zip_int64_t index, unsigned mode);

  std::unique_ptr<zip_source_t, SourceFree> source_;
  std::unique_ptr<zip_t, ZipDiscard> zip_;
  std::deque<std::string> data_;  // libzip reads the buffers only when closing
};

class TarBuilder {
 public:
  explicit TarBuilder(bool gzip);
  TarBuilder(const TarBuilder&) = delete;
  TarBuilder& operator=(const TarBuilder&) = delete;

  void add_file(const std::string& name, const std::string& data, unsigned mode = 0644);
  void add_directory(const std::string& name);
  void add_symlink(const std::string& name, const std::string& target);
  std::string finish();

 private:
  struct ArchiveFree {
    void operator()(archive* a) const { archive_write_free(a); }
  };
  void header(const std::string& name, unsigned type, unsigned mode, std::int64_t size, const std::string& link);

  std::string out_;
  std::unique_ptr<archive, ArchiveFree> writer_;
};

}  // namespace kavrin::corpus
