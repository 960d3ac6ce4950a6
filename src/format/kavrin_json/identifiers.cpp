#include "format/kavrin_json/identifiers.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <vector>

#include "base/unique_fd.h"
#include "base/walk_policy.h"
#include "error/os_error.h"
#include "format/kavrin_json/exception_infos.h"
#include "log/logger_generator.h"

namespace kavrin {

namespace fs = std::filesystem;

namespace {

std::string to_hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(size * 2, '0');
  for (std::size_t i = 0; i < size; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0xf];
  }
  return out;
}

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

MdCtx new_digest(const EVP_MD* md) {
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) throw std::runtime_error("digest set-up failed");
  return ctx;
}

std::string finish_digest(EVP_MD_CTX* ctx) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx, digest.data(), &size) != 1) throw std::runtime_error("digest failed");
  return to_hex(digest.data(), size);
}

// Feeds the whole content of a regular file into the digest. Anything else
// (a FIFO or a device would block or never end) counts as unreadable.
void feed_file(EVP_MD_CTX* ctx, const fs::path& file) {
  // Only regular files are opened: opening a device may act on the hardware.
  struct stat before {};
  if (::stat(file.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) throw OsError(EINVAL, file.string());
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.open()) throw OsError(errno, file.string());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw OsError(errno, file.string());
  if (!S_ISREG(st.st_mode)) throw OsError(EINVAL, file.string());
  std::vector<unsigned char> buffer(1 << 16);
  while (true) {
    ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      throw OsError(errno, file.string());
    }
    if (got == 0) break;
    EVP_DigestUpdate(ctx, buffer.data(), static_cast<std::size_t>(got));
  }
}

struct DirClose {
  void operator()(DIR* dir) const { closedir(dir); }
};

// Top-down walk: a folder's files in listing order, then its sub-folders in
// listing order; links to folders are not entered, nor what the scan's walk
// policy rules out (pseudo and volatile file systems, -x).
void walk_and_feed(EVP_MD_CTX* ctx, const fs::path& folder, const WalkPolicy& policy) {
  struct stat self {};
  if (::stat(folder.c_str(), &self) != 0 || !policy.may_enter(folder.string(), self)) return;
  std::unique_ptr<DIR, DirClose> dir(opendir(folder.c_str()));
  if (!dir) {
    // Passed over as one failure, not one per file below it; a folder gone
    // since its parent was listed held nothing.
    const int err = errno;
    if (err != ENOENT) ExceptionInfos::record_failed_path(folder.string(), OsError(err, folder.string()));
    return;
  }
  std::vector<fs::path> files;
  std::vector<fs::path> folders;
  while (dirent* entry = readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    fs::path path = folder / entry->d_name;
    if (policy.is_excluded(path.string())) continue;
    struct stat st {};
    const bool known = ::stat(path.c_str(), &st) == 0;
    if (!known && errno == EACCES) {
      // Listed but not searchable: the folder is the one failure, not each name in it.
      ExceptionInfos::record_failed_path(folder.string(), OsError(EACCES, folder.string()));
      continue;
    }
    bool is_dir = known && S_ISDIR(st.st_mode);
    if (!is_dir) {
      // A socket holds no bytes and is no fault of the folder (a server's run
      // folder holds its socket): passed over without a warning.
      if (known && S_ISSOCK(st.st_mode)) continue;
      files.push_back(std::move(path));
      continue;
    }
    struct stat lst {};
    if (::lstat(path.c_str(), &lst) == 0 && !S_ISLNK(lst.st_mode)) folders.push_back(std::move(path));
  }
  dir.reset();
  for (const auto& file : files) {
    try {
      feed_file(ctx, file);
    } catch (const OsError& e) {
      LoggerGenerator::warn("Failed to get the check sum of the file: " + file.string() +
                                ", check whether the file exists or whether the user has the read permission on the "
                                "file.",
                            LoggerGenerator::BOTH);
      // Neither a file that is not regular nor a dangling link is a failed read.
      struct stat lst {};
      const bool dangling = e.err() == ENOENT && ::lstat(file.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
      if (e.err() != EINVAL && !dangling) ExceptionInfos::note_failed_path(file.string(), e);
    }
  }
  for (const auto& sub : folders) walk_and_feed(ctx, sub, policy);
}

}  // namespace

std::string gen_artifact_uuid() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) throw std::runtime_error("no random bytes");
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return to_hex(bytes.data(), bytes.size());
}

std::string gen_path_sha1(std::string_view path) {
  MdCtx ctx = new_digest(EVP_sha1());
  EVP_DigestUpdate(ctx.get(), path.data(), path.size());
  return finish_digest(ctx.get());
}

std::string gen_text_sha256(std::string_view text) {
  MdCtx ctx = new_digest(EVP_sha256());
  EVP_DigestUpdate(ctx.get(), text.data(), text.size());
  return finish_digest(ctx.get());
}

std::string gen_file_sha256(const fs::path& file) {
  MdCtx ctx = new_digest(EVP_sha256());
  feed_file(ctx.get(), file);
  return finish_digest(ctx.get());
}

std::string gen_dir_sha256(const fs::path& folder) {
  MdCtx ctx = new_digest(EVP_sha256());
  const WalkPolicy& policy = WalkPolicy::current();
  if (!policy.is_volatile_folder(folder.string())) walk_and_feed(ctx.get(), folder, policy);
  return finish_digest(ctx.get());
}

}  // namespace kavrin
