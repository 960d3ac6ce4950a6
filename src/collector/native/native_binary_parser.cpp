/*
 * Turns a list of binary paths into findings: for each file kept, a component with its
 * architecture, owner and aarch64 verdict, the file as evidence, and the relationship joining the
 * two. native_context_of comes first and draws from earlier findings which paths are already
 * reported and what the installations are called. Each path is then opened, its ELF header read
 * and its owner asked, and judge picks the verdict. Files that no OS package owns are also read
 * for Go and Rust build data, and are hashed together on several threads after the loop.
 */
#include "collector/native/native_binary_parser.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "base/purl.h"
#include "base/text_util.h"
#include "base/unique_fd.h"
#include "collector/binary/binary_parser.h"
#include "collector/compatibility/verdict_reason.h"
#include "collector/elf/elf_reader.h"
#include "collector/native/aarch64_twin.h"
#include "collector/native/go_buildinfo.h"
#include "collector/native/rust_crates.h"
#include "collector/os/os_release.h"
#include "collector/util/host_util.h"
#include "error/os_error.h"
#include "format/kavrin_json/exception_infos.h"
#include "format/kavrin_json/identifiers.h"
#include "log/logger_generator.h"
#include "options/command_line.h"

namespace kavrin::native {

namespace {

using Compat = ComponentMetadataElementCompatibilityEnum;
using Arch = ComponentMetadataElementArchitectureEnum;

std::string base_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// How a reason names a machine.
std::string machine_words(std::uint16_t machine) {
  switch (machine) {
    case EM_X86_64: return "x86-64";
    case EM_386: return "x86";
    default: break;
  }
  if (const std::optional<std::string> name = elf::machine_name(machine)) return *name;
  return "machine " + std::to_string(machine);
}

EnumText<Arch> architecture_of(std::uint16_t machine) {
  switch (machine) {
    case EM_X86_64: return Arch::X86_64;
    case EM_AARCH64: return Arch::AARCH64;
    case EM_386: return Arch::X86;
    default: break;
  }
  // A machine without a case above keeps its name as text; UNKNOWN is left for those that
  // elf::machine_name cannot name.
  if (const std::optional<std::string> name = elf::machine_name(machine)) return EnumText<Arch>(*name);
  return Arch::UNKNOWN;
}

// A kernel's own modules (/lib/modules/<release>/ of the kernel package) are
// the OS inventory's; one a vendor dropped anywhere else is a binary here.
bool packaged_kernel_module(const std::string& path, const elf::ElfHeader& header, const BinaryOwner& owner) {
  if (header.type != ET_REL || owner.kind != "package") return false;
  // The length test comes first because size() - 3 would wrap around for a shorter path.
  if (path.size() < 3 || path.compare(path.size() - 3, 3, ".ko") != 0) return false;
  return path.rfind("/lib/modules/", 0) == 0 || path.rfind("/usr/lib/modules/", 0) == 0;
}

// The first rule that applies ends the function, so their order is the policy. An OS package's
// verdict covers its files whatever their machine. In a judged installation an x86-64 file takes
// the installation's verdict, while an aarch64 file is fully compatible by its own header. Only a
// foreign binary without such cover is looked up for a twin on disk, and only without a twin is it
// incompatible.
void judge(NativeBinary& record, const std::optional<elf::ElfHeader>& header, const BinaryOwner& owner,
           const std::string& path) {
  if (owner.package) {
    OwnedVerdict owned = owned_file_verdict(*owner.package);
    record.compatibility = owned.compatibility;
    // The package's words, also for a compatible one: as its libraries say
    // in the Java analysis, the package is what was judged.
    record.reason = reason_if_any(std::move(owned.reason));
    return;
  }
  // No readable header means no machine to judge by, so the file is marked for validation instead
  // of being called incompatible.
  if (!header) {
    record.compatibility = Compat::COMPATIBLE_VALIDATE;
    record.reason = native_header_reason();
    return;
  }
  if (header->machine == EM_AARCH64) {
    record.compatibility = Compat::FULLY_COMPATIBLE;
    return;
  }
  // An installation without a verdict of its own does not decide; the file falls through to the
  // twin check.
  if (owner.installation != nullptr && owner.installation->compatibility) {
    record.compatibility = *owner.installation->compatibility;
    std::string dir = owner.installation->dir;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    record.reason = reason_if_any(native_member_reason(owner.kind == "runtime" ? "Java runtime" : "installation",
                                                       owner.name, dir, record.compatibility.member().value()));
    return;
  }
  const std::string machine = machine_words(header->machine);
  if (const std::optional<std::string> twin = aarch64_twin(path)) {
    record.compatibility = Compat::COMPATIBLE_REPLACEMENT;
    record.reason = native_twin_reason(machine, *twin);
    return;
  }
  record.compatibility = Compat::INCOMPATIBLE;
  // True for python, node, ruby, perl, php and lua, since package owners have returned above. For
  // these the reason also carries the release the binary came with.
  const bool ecosystem = owner.kind != "application" && owner.kind != "installation" && owner.kind != "runtime";
  record.reason = native_machine_reason(
      machine, ecosystem ? native_release(owner.kind, owner.name, owner.version, owner.release_tag) : "");
}

// The distribution's id ("debian", "ubuntu", "rhel"), which a package URL
// of an OS package needs as its namespace; empty when no release file says.
const std::string& distribution_id() {
  // Read once per process: the static keeps the first answer, an empty one included, for all later
  // calls.
  static const std::string id = [] {
    for (const std::string& line : split_universal_lines(read_os_release())) {
      if (line.rfind("ID=", 0) != 0) continue;
      std::string value = py_strip(line.substr(3));
      // Quotes go only as a matching pair, and the size test keeps a lone quote from counting as
      // both ends. ID="rhel" gives rhel.
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      return value;
    }
    return std::string();
  }();
  return id;
}

std::string package_purl(const OwningPackage& package) {
  if (distribution_id().empty()) return "";
  return make_purl(package.deb ? "deb" : "rpm", distribution_id(), package.name, package.version,
                   {{"arch", package.architecture}});
}

// The digests of the given files, on as many threads as the Java analysis
// uses: an application's binaries may be gigabytes (a CUDA toolkit), and one
// core would make them most of the scan. Failures are recorded in file
// order once every digest is made, and leave the digest empty.
void hash_files(FileList& files, const std::vector<std::size_t>& indexes) {
  if (indexes.empty()) return;
  struct Outcome {
    std::string sha256;
    std::optional<std::system_error> failure;
  };
  // One slot per file, made before the threads start. Each worker writes only the slots whose
  // index it drew, so no lock is needed.
  std::vector<Outcome> outcomes(indexes.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    // The atomic next++ hands out each index once, so a worker done with a small file just draws
    // another.
    for (std::size_t k = next++; k < indexes.size(); k = next++) {
      try {
        outcomes[k].sha256 = gen_file_sha256(files[indexes[k]].location.path);
      } catch (const std::system_error& e) {
        // Caught here because an exception that leaves a thread's function ends the process.
        outcomes[k].failure = e;
      }
    }
  };
  const std::size_t wanted = CommandLine::jobs ? static_cast<std::size_t>(*CommandLine::jobs) : usable_cores();
  // The calling thread counts as one: 4 jobs and 10 files give 4, so three more are started below.
  // Zero jobs still gives 1.
  const std::size_t threads = std::max<std::size_t>(1, std::min(wanted, indexes.size()));
  {
    // The jthreads join when this block closes, so all outcomes are complete before the loop below
    // reads them.
    std::vector<std::jthread> pool;
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
  }
  for (std::size_t k = 0; k < indexes.size(); ++k) {
    File& file = files[indexes[k]];
    if (outcomes[k].failure) ExceptionInfos::record_failed_path(file.location.path, *outcomes[k].failure);
    else if (file.file_metadata) file.file_metadata->check_sum.value = std::move(outcomes[k].sha256);
  }
}

}  // namespace

NativeBinaryContext native_context_of(const Findings& earlier) {
  NativeBinaryContext context;
  for (const File& file : earlier.files) context.reported.insert(file.location.path);
  for (const Component& artifact : earlier.artifacts) {
    const auto category = artifact.category.member();
    if (category != CategoryEnum::RUNTIME_JAVA && category != CategoryEnum::MIDDLEWARE &&
        category != CategoryEnum::DATABASE)
      continue;
    const std::string* version = metadata_version(artifact);
    // Keyed by artifact id, which BinaryOwners looks up with the id of the enclosing InstallDir.
    context.installations[artifact.id] = InstallationName{artifact.name, version ? *version : ""};
  }
  return context;
}

Findings native_binary_parser(const std::vector<std::string>& paths, const NativeBinaryContext& context,
                              BinaryOwners& owners) {
  LoggerGenerator::info("Native binaries start analysis: " + std::to_string(paths.size()) + " files.",
                        LoggerGenerator::BOTH);
  owners.set_installations(context.installations);
  Findings found;
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::size_t> to_hash;  // files whose digest is still to be made
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    if (i % 256 == 0)
      LoggerGenerator::show_progress("Native binaries: " + std::to_string(i) + "/" + std::to_string(paths.size()) +
                                     " " + path);
    if (context.reported.count(path) != 0) continue;
    // O_NONBLOCK keeps a FIFO from holding up the scan until a writer comes, and O_NOFOLLOW makes
    // the open fail when the last part of the path is a link. Type and size are then taken from
    // the descriptor, so the header is read from the very file that was checked.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!fd.open() || ::fstat(fd.get(), &st) != 0) {
      // Saved before another call can overwrite errno. A file gone since the walk is passed over
      // and not recorded as a failure.
      const int err = errno;
      if (err != ENOENT) ExceptionInfos::record_failed_path(path, OsError(err, path));
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;  // replaced since the walk
    const elf::ByteSource source = elf::file_source(fd.get(), static_cast<std::uint64_t>(st.st_size));
    const std::optional<elf::ElfHeader> header = elf::read_header(source);
    BinaryOwner owner = owners.owner_of(path);
    if (header && packaged_kernel_module(path, *header, owner)) continue;

    NativeBinary record;
    // Without a header the record is still made, with unknown values, and judge asks for
    // validation.
    record.architecture = header ? architecture_of(header->machine) : EnumText<Arch>(Arch::UNKNOWN);
    record.elf_type = header ? elf::elf_type_name(*header) : "unknown";
    record.statically_linked = header && elf::statically_linked(*header);
    record.interpreter = header ? header->interpreter : "";
    record.owner_kind = owner.kind;
    record.owner = owner.name;
    record.owner_version = owner.version;
    record.version = owner.version;
    record.purl = owner.purl;
    // An OS package owner brings no purl, so it is built here; it stays empty when the
    // distribution id is unknown.
    if (record.purl.empty() && owner.package) record.purl = package_purl(*owner.package);
    judge(record, header, owner, path);

    // A package answers for its binaries: only their headers are read. Without
    // the package lists no binary has one, so every one is read and hashed.
    const bool read_whole = !owner.package;
    if (read_whole && header) {
      // A section table stripped or damaged still leaves the segments, where
      // the Go build information lies.
      if (const std::optional<elf::ElfFile> file = elf::ElfFile::open_loadable(source)) {
        record.go = go_buildinfo(*file);
        // No list means it could not be read, which is only logged; the record is kept either way.
        if (std::optional<std::vector<std::string>> crates = rust_crates(*file)) record.rust_crates = std::move(*crates);
        else
          LoggerGenerator::warn("The Rust crate list of " + path + " cannot be read.", LoggerGenerator::LOG_FILE);
      }
    }
    // This is the index the file gets when it is pushed below. Nothing in between may skip the
    // file, or its digest would land on another one.
    if (read_whole) to_hash.push_back(found.files.size());

    Component artifact;
    artifact.category = CategoryEnum::NATIVE_BINARY;
    artifact.found_by = "native-binary-cataloger";
    artifact.metadata_type = ComponentMetadataTypeEnum::NATIVE_BINARY;
    artifact.type = ComponentTypeEnum::BINARY;
    artifact.name = base_name(path);
    artifact.id = gen_artifact_uuid();
    // The digest is left empty here; hash_files fills it in for the files listed in to_hash.
    File file = build_evidence(path, static_cast<std::int64_t>(st.st_size), "", &st);
    Relationship evident;
    evident.category = CategoryEnum::NATIVE_BINARY;
    // Both ids are copied before the artifact and the file are moved into the findings.
    evident.parent_id = artifact.id;
    evident.child_id = file.location.id;
    evident.type = RelationshipTypeEnum::EVIDENT_BY;
    artifact.metadata = std::move(record);
    found.artifacts.push_back(std::move(artifact));
    found.files.push_back(std::move(file));
    found.relationships.push_back(std::move(evident));
  }
  hash_files(found.files, to_hash);
  LoggerGenerator::clear_progress();
  const auto seconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count() / 1000.0;
  LoggerGenerator::info("Native binaries analysed: " + std::to_string(found.artifacts.size()) + " records in " +
                            std::to_string(seconds) + " s.",
                        LoggerGenerator::LOG_FILE);
  return found;
}

}  // namespace kavrin::native
