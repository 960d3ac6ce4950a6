#pragma once
// Unpacks one zip or tar archive into an extraction folder, member by member
// in stored order, so the caller can decide per member where it goes and
// handle each failure on its own.
//
//   ArchiveWriter writer(ArchiveKind::TAR, "/data/app.tar.gz", temp_folder);
//   while (writer.next()) {
//     const ArchiveMember& m = writer.member();
//     if (auto failure = writer.write(temp_folder)) { /* log, record, go on */ }
//   }
//   if (!writer.stream_error().empty()) { /* the rest of the archive is unreadable */ }
//
// A zip member the caller only needs in memory, or not at all, is read with
// read() instead: it is checked as write() would check it and gives the same
// failures, as if it had been written (a later member below it fails as
// below a file), but the disk is not touched.
//
// What writing guarantees:
// - The member lands at <destination>/<stored name>; missing folders are
//   created (0700), files are created 0600.
// - Nothing is ever created, written or read through a symbolic link: every
//   path component is opened from the extraction root with O_NOFOLLOW, so a
//   link planted by an earlier member (whatever its target, ".." included)
//   makes the later member fail instead of escaping the root. Absolute names
//   and ".." parts fail as well, whatever the pre-check said.
// - Zip entries are plain files or folders, whatever link bits they carry
//   (a stored link becomes a file holding its text). Stored, deflate, bzip2
//   and LZMA entries are supported; other methods, encrypted and damaged
//   entries fail.
// - Tar symbolic links are created holding their stored text exactly; tar
//   hard links get a copy of the earlier member they name (which must have
//   been written by this writer); devices, pipes and sockets are skipped
//   without failure.
// - A member whose data runs past its declared size is written up to that
//   size and fails, so a lying header cannot fill the disk.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "collector/archive/archive_handles.h"

namespace kavrin {

enum class ArchiveKind { ZIP, TAR };

enum class MemberType { FILE, DIRECTORY, SYMLINK, HARDLINK, OTHER };

struct ArchiveMember {
  std::string name;          // as stored in the archive
  MemberType type = MemberType::FILE;
  std::uint64_t size = 0;    // declared uncompressed size
  std::uint32_t check_sum = 0;  // zip: CRC-32; tar: the header checksum field
  std::string link_target;   // SYMLINK: stored text; HARDLINK: earlier member's name
};

// Why one member was not (completely) written.
struct MemberFailure {
  int error_number = 0;  // errno of an operating-system failure (ENOSPC: disk full); 0 for faults of the archive itself
  std::string error;     // one-line text for logs and exception records
};

// EXISTING: the root is there and is opened at once. ON_FIRST_WRITE: the
// root is created (0700, never an existing one) when a member is first
// written, so an archive whose members are only read needs no folder.
enum class RootFolder { EXISTING, ON_FIRST_WRITE };

class ArchiveWriter {
 public:
  // root: the extraction folder; nothing is ever written outside it.
  // Throws OsError when the archive or an existing root cannot be opened.
  ArchiveWriter(ArchiveKind kind, const std::filesystem::path& archive, const std::filesystem::path& root,
                RootFolder root_folder = RootFolder::EXISTING);
  // A zip already opened (by the pre-check, so its central directory is not
  // read again).
  ArchiveWriter(ZipHandle zip, const std::filesystem::path& root, RootFolder root_folder = RootFolder::EXISTING);
  // An archive held in memory (a member of another archive); the bytes are
  // kept alive by the writer. Throws OsError (EINVAL) when they do not open.
  ArchiveWriter(ArchiveKind kind, std::shared_ptr<const std::string> bytes, const std::filesystem::path& root,
                RootFolder root_folder = RootFolder::EXISTING);
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // Moves to the next member; false at the end, or when the archive cannot be
  // read further (stream_error() then says why). A member need not be written
  // before moving on.
  bool next();
  const ArchiveMember& member() const;

  // Writes the current member below destination, which must be the root or a
  // folder below it (created if missing, never through a link). Empty on
  // success, including for skipped device and pipe members.
  std::optional<MemberFailure> write(const std::filesystem::path& destination);

  // Zip members only: what write(destination) would do, with the data going
  // to into (its previous content replaced) or, when into is null, checked
  // and dropped. into then holds what the file would hold, also after a
  // failure of the data; it is left empty when the member's place fails.
  // A folder member is not created either; a later member written below it
  // creates it.
  std::optional<MemberFailure> read(const std::filesystem::path& destination, std::string* into);

  // Whether this writer created its root (ON_FIRST_WRITE), so that the
  // caller knows whether there is a folder to remove.
  bool root_created() const;

  const std::string& stream_error() const;

  class Source;

 private:
  std::unique_ptr<Source> source_;
};

}  // namespace kavrin
