// The byte-work floor of a Java scan: reads every file of a tree and hashes it
// (SHA-256), and inflates every member of every archive in memory, nested
// archives included, hashing each member. Nothing is written to disk and no
// program is started: what is left is the reading, inflating and hashing that
// any scan of these bytes must do.
//   byte_floor <tree> [--processes N]
// With N processes (default 1) the files are dealt out biggest first, each to
// the process with the fewest bytes so far, as a scan's workers take the
// top-level archives; each process runs on one thread, and the program ends
// when the slowest one does, so its wall time is the floor on N cores.
// Prints "archives <n> (<nested> nested), members <m>, <bytes> bytes hashed,
// processes <N>, slowest <s> s, fastest <s> s".
#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <zip.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The counters of one process. After the fork each child counts in its own copy, sends that copy
// back inside a Report, and main adds the copies field by field. A field added here also has to be
// added to that sum, or it is lost on the way to the output.
struct Totals {
  std::uint64_t archives = 0;
  std::uint64_t nested = 0;
  std::uint64_t members = 0;
  std::uint64_t bytes = 0;
  std::uint64_t failures = 0;
};
Totals totals;

// The digest is thrown away, since only the work of making it matters. An archive's own bytes and
// its inflated members both count: a 100-byte jar with one 300-byte member adds 400 to bytes.
void hash(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) ++totals.failures;
  totals.bytes += data.size();
}

enum class Kind { NONE, ZIP, TAR };

// Archives by name, as the scanner's index and member kinds find them.
Kind kind_of(std::string name) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char of a non-ASCII name can hold.
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  // The length is tested first, as name.size() - tail.size() would wrap around for a name shorter
  // than the suffix.
  auto ends = [&](std::string_view tail) {
    return name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
  };
  for (std::string_view tail : {".jar", ".war", ".ear", ".zip"})
    if (ends(tail)) return Kind::ZIP;
  for (std::string_view tail : {".tar", ".tar.gz", ".tgz", ".tar.bz", ".tar.bz2"})
    if (ends(tail)) return Kind::TAR;
  return Kind::NONE;
}

// Declared ahead because member() and the walkers call each other: an archive found among the
// members is walked in turn.
void walk_archive(const std::string& bytes, Kind kind, bool nested);

// A nested archive is walked straight from data, so the caller must leave that string alone until
// this returns.
void member(const std::string& name, const std::string& data) {
  ++totals.members;
  hash(data);
  const Kind kind = kind_of(name);
  if (kind != Kind::NONE) walk_archive(data, kind, true);
}

void walk_zip(const std::string& bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer. It reads from bytes directly, so the string has to
  // outlive the archive.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    ++totals.failures;
    return;
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (archive == nullptr) {
    // Only a successful open hands the source over to the archive; after a failed one it still has
    // to be freed here.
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
    // Names ending in a slash are folder entries, which hold no data and are not counted as
    // members.
    if (!name.empty() && name.back() == '/') continue;
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    if (file == nullptr) {
      ++totals.failures;
      continue;
    }
    data.clear();
    if (st.valid & ZIP_STAT_SIZE) data.reserve(static_cast<std::size_t>(st.size));
    char buffer[1 << 16];
    zip_int64_t got = 0;
    while ((got = zip_fread(file, buffer, sizeof buffer)) > 0) data.append(buffer, static_cast<std::size_t>(got));
    // A member that breaks off while being read counts as a failure, yet what was inflated so far
    // is still hashed and counted.
    if (got < 0) ++totals.failures;
    zip_fclose(file);
    member(name, data);
  }
  zip_discard(archive);  // also frees the source
}

void walk_tar(const std::string& bytes) {
  std::unique_ptr<archive, int (*)(archive*)> reader(archive_read_new(), archive_read_free);
  // The filters recognise the compression from the data, so .tar, .tgz and .tar.bz2 all take this
  // one path.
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
    // An entry without a readable name gets an empty one: it is still hashed, but never opened as
    // an archive.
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

// Nested archives count in both numbers, so three files holding two inner archives give "archives
// 5 (2 nested)". Callers rule out Kind::NONE first, because anything but ZIP is read as a tar.
void walk_archive(const std::string& bytes, Kind kind, bool nested) {
  ++totals.archives;
  if (nested) ++totals.nested;
  if (kind == Kind::ZIP)
    walk_zip(bytes);
  else
    walk_tar(bytes);
}

struct File {
  fs::path path;
  std::uintmax_t size = 0;
};

// What one process sends back through its pipe.
struct Report {
  // Crosses the pipe as raw bytes, so it may hold plain values only, no pointers or strings.
  Totals totals;
  double seconds = 0;
};

// The buffer belongs to the caller so that its capacity is reused from file to file. The size is
// the one noted when the tree was listed: a file that has shrunk since, or cannot be opened, fails
// the read and is not hashed.
void walk_file(const File& file, std::string& bytes) {
  std::ifstream in(file.path, std::ios::binary);
  bytes.resize(static_cast<std::size_t>(file.size));
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
    ++totals.failures;
    return;
  }
  hash(bytes);
  const Kind kind = kind_of(file.path.filename().string());
  if (kind != Kind::NONE) walk_archive(bytes, kind, false);
}

bool write_all(int fd, const void* data, std::size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = ::write(fd, at, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    at += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

// A read of 0 means the writer closed its end before sending everything, which counts as failure.
bool read_all(int fd, void* data, std::size_t size) {
  char* at = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = ::read(fd, at, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t processes = 1;
  std::string tree;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--processes" && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long value = std::strtoul(argv[++i], &end, 10);
      // This refuses "4x" by its leftover text, an empty argument by its value 0, and "-1" because
      // strtoul wraps it to a huge number.
      if (end == nullptr || *end != '\0' || value == 0 || value > 1024) {
        std::cerr << "byte_floor: --processes wants a number from 1 to 1024\n";
        return 2;
      }
      processes = value;
    } else if (tree.empty() && !arg.starts_with("--")) {
      tree = arg;
    } else {
      // A second path, an unknown option or --processes without a number ends up here; clearing
      // the tree leads to the usage message.
      tree.clear();
      break;
    }
  }
  if (tree.empty()) {
    std::cerr << "usage: byte_floor <tree> [--processes N]\n";
    return 2;
  }

  std::error_code ec;
  std::vector<File> files;
  for (auto it = fs::recursive_directory_iterator(tree, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code type_error;
    // is_regular_file follows links, so the second test is what keeps out links to files.
    if (!it->is_regular_file(type_error) || it->is_symlink(type_error)) continue;
    const std::uintmax_t size = it->file_size(type_error);
    if (type_error) {
      ++totals.failures;
      continue;
    }
    files.push_back({it->path(), size});
  }
  if (ec) {
    std::cerr << "byte_floor: " << ec.message() << "\n";
    return 1;
  }

  // Biggest first, each to the lightest group: the longest group is then
  // close to what a pool taking the next archive when free ends with.
  std::stable_sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.size > b.size; });
  // The groups point into files, which must not change from here on.
  std::vector<std::vector<const File*>> groups(processes);
  std::vector<std::uintmax_t> load(processes, 0);
  for (const File& file : files) {
    // With two processes, sizes 9, 7, 5 and 4 go to the first, second, second and first, giving
    // loads of 13 and 12. On a tie the lowest index wins.
    const auto lightest = static_cast<std::size_t>(std::min_element(load.begin(), load.end()) - load.begin());
    groups[lightest].push_back(&file);
    load[lightest] += file.size;
  }

  std::vector<pid_t> children;
  std::vector<int> pipes;
  for (const auto& group : groups) {
    int fds[2];
    if (::pipe(fds) != 0) {
      std::perror("byte_floor: pipe");
      return 1;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
      std::perror("byte_floor: fork");
      return 1;
    }
    if (pid == 0) {
      ::close(fds[0]);
      // The clock starts inside the child, so listing, sorting and forking are left out of the
      // time.
      const auto start = std::chrono::steady_clock::now();
      std::string bytes;
      for (const File* file : group) walk_file(*file, bytes);
      Report report;
      report.totals = totals;
      report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      ::_exit(write_all(fds[1], &report, sizeof report) ? 0 : 1);
    }
    ::close(fds[1]);
    children.push_back(pid);
    pipes.push_back(fds[0]);
  }

  Totals sum;
  double slowest = 0;
  double fastest = -1;
  bool failed = false;
  // Reports are collected in starting order. A child that finishes early need not wait for its
  // turn, as the few bytes of a Report fit in the pipe's buffer.
  for (std::size_t i = 0; i < children.size(); ++i) {
    Report report;
    // The parent closes its write end before the next fork, so no other process holds it open and
    // a child that dies gives end of file here instead of a hang.
    const bool got = read_all(pipes[i], &report, sizeof report);
    ::close(pipes[i]);
    int status = 0;
    while (::waitpid(children[i], &status, 0) < 0 && errno == EINTR) {
    }
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::cerr << "byte_floor: process " << i + 1 << " of " << children.size() << " failed\n";
      failed = true;
      continue;
    }
    sum.archives += report.totals.archives;
    sum.nested += report.totals.nested;
    sum.members += report.totals.members;
    sum.bytes += report.totals.bytes;
    sum.failures += report.totals.failures;
    slowest = std::max(slowest, report.seconds);
    fastest = fastest < 0 ? report.seconds : std::min(fastest, report.seconds);
  }
  // A sum without one group would be too low to serve as a floor, so no result is printed.
  if (failed) return 1;
  sum.failures += totals.failures;

  char times[96];
  std::snprintf(times, sizeof times, "slowest %.2f s, fastest %.2f s", slowest, fastest < 0 ? 0.0 : fastest);
  std::cout << "archives " << sum.archives << " (" << sum.nested << " nested), members " << sum.members << ", "
            << sum.bytes << " bytes hashed, processes " << processes << ", " << times;
  if (sum.failures != 0) std::cout << ", " << sum.failures << " failures";
  std::cout << "\n";
  return 0;
}
