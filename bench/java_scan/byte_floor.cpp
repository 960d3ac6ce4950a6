// The byte-work floor of a Java scan: one process on one thread that reads
// every file of a tree and hashes it (SHA-256), and inflates every member of
// every archive in memory, nested archives included, hashing each member.
// Nothing is written to disk, no process is started: what is left is the
// reading, inflating and hashing that any scan of these bytes must do.
//   byte_floor <tree>
// Prints "archives <n> (<nested> nested), members <m>, <bytes> bytes hashed".
#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;

// Loads each regular file of the tree whole into one buffer, hashes it and, when its name ends
// like an archive's, hands the buffer to walk_archive. The two archive walkers unpack one member
// at a time into a string and pass it to member, which hashes it and calls walk_archive again for
// an archive name, so nesting is followed depth first by recursion. The functions return no
// counts: they add to one unguarded global, which main prints at the end.
struct Totals {
  std::uint64_t archives = 0;
  std::uint64_t nested = 0;
  std::uint64_t members = 0;
  std::uint64_t bytes = 0;
  std::uint64_t failures = 0;
};
Totals totals;

void hash(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) ++totals.failures;
  // The digest is dropped and only the size is kept. An archive counts packed and again through
  // its members: a 100-byte jar with one 300-byte member adds 400.
  totals.bytes += data.size();
}

enum class Kind { NONE, ZIP, TAR };

// Archives by name, as the scanner's index and member kinds find them.
Kind kind_of(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  auto ends = [&](std::string_view tail) {
    // The size test comes first because the subtraction is unsigned and would wrap for a short
    // name. For "a.jar" the comparison starts at 5 - 4 = 1.
    return name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
  };
  for (std::string_view tail : {".jar", ".war", ".ear", ".zip"})
    if (ends(tail)) return Kind::ZIP;
  // A compressed tar needs its full ending: "x.tar.gz" is TAR, while "x.gz" falls through to NONE.
  for (std::string_view tail : {".tar", ".tar.gz", ".tgz", ".tar.bz", ".tar.bz2"})
    if (ends(tail)) return Kind::TAR;
  return Kind::NONE;
}

void walk_archive(const std::string& bytes, Kind kind, bool nested);

void member(const std::string& name, const std::string& data) {
  ++totals.members;
  hash(data);
  const Kind kind = kind_of(name);
  if (kind != Kind::NONE) walk_archive(data, kind, true);
}

void walk_zip(const std::string& bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer with the caller: libzip reads straight from bytes, which must stay
  // unchanged until the archive is discarded.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    ++totals.failures;
    return;
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (archive == nullptr) {
    // Only a successful open takes over the source, so after a failed one it must be freed here.
    zip_source_free(source);
    ++totals.failures;
    return;
  }
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  std::string data;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0 || st.name == nullptr) continue;
    const std::string name = st.name;
    // Directory entries end in a slash; they count neither as members nor as failures.
    if (!name.empty() && name.back() == '/') continue;
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    if (file == nullptr) {
      ++totals.failures;
      continue;
    }
    data.clear();
    // The recorded size only saves reallocations; the loop below appends whatever is really
    // inflated.
    if (st.valid & ZIP_STAT_SIZE) data.reserve(static_cast<std::size_t>(st.size));
    char buffer[1 << 16];
    zip_int64_t got = 0;
    while ((got = zip_fread(file, buffer, sizeof buffer)) > 0) data.append(buffer, static_cast<std::size_t>(got));
    // A member that breaks off is counted as a failure, yet the part already read is still hashed
    // and counted.
    if (got < 0) ++totals.failures;
    zip_fclose(file);
    member(name, data);
  }
  zip_discard(archive);  // also frees the source
}

void walk_tar(const std::string& bytes) {
  std::unique_ptr<archive, int (*)(archive*)> reader(archive_read_new(), archive_read_free);
  // Compression is detected from the content, so one reader serves plain and compressed tars
  // whatever their ending.
  archive_read_support_filter_all(reader.get());
  archive_read_support_format_tar(reader.get());
  archive_read_support_format_gnutar(reader.get());
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    ++totals.failures;
    return;
  }
  archive_entry* entry = nullptr;
  std::string data;
  while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name == nullptr ? "" : raw_name;
    data.clear();
    if (archive_entry_size_is_set(entry)) data.reserve(static_cast<std::size_t>(archive_entry_size(entry)));
    char buffer[1 << 16];
    la_ssize_t got = 0;
    while ((got = archive_read_data(reader.get(), buffer, sizeof buffer)) > 0)
      data.append(buffer, static_cast<std::size_t>(got));
    if (got < 0) ++totals.failures;
    member(name, data);
  }
}

void walk_archive(const std::string& bytes, Kind kind, bool nested) {
  // Counted before opening, so an archive that cannot be read is included.
  ++totals.archives;
  if (nested) ++totals.nested;
  if (kind == Kind::ZIP)
    walk_zip(bytes);
  else
    walk_tar(bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: byte_floor <tree>\n";
    return 2;
  }
  std::error_code ec;
  std::string bytes;
  for (auto it = fs::recursive_directory_iterator(argv[1], fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code type_error;
    // is_regular_file follows links, so the second test is what leaves out a link to a file.
    if (!it->is_regular_file(type_error) || it->is_symlink(type_error)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    bytes.resize(static_cast<std::size_t>(it->file_size(type_error)));
    if (type_error || !in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
      ++totals.failures;
      continue;
    }
    hash(bytes);
    const Kind kind = kind_of(it->path().filename().string());
    if (kind != Kind::NONE) walk_archive(bytes, kind, false);
  }
  // An error in the directory walk ends the loop and lands here, so no totals are printed;
  // failures on single files or members still exit with 0.
  if (ec) {
    std::cerr << "byte_floor: " << ec.message() << "\n";
    return 1;
  }
  std::cout << "archives " << totals.archives << " (" << totals.nested << " nested), members " << totals.members
            << ", " << totals.bytes << " bytes hashed";
  if (totals.failures != 0) std::cout << ", " << totals.failures << " failures";
  std::cout << "\n";
  return 0;
}
