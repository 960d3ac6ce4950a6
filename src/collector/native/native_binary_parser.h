#pragma once
// The native binaries the walk found by their ELF magic, as records of their
// own category: machine, kind, linking, interpreter, Go and Rust build
// records, owner and verdict.
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "collector/native/binary_owner.h"
#include "format/kavrin_json/findings.h"

namespace kavrin::native {

struct NativeBinaryContext {
  // Files another collector reported already (the Java analysis' native
  // libraries): not reported twice.
  std::unordered_set<std::string> reported;
  // Artifact id -> name and version of the installations found.
  std::unordered_map<std::string, InstallationName> installations;
};

// One record per path, in the order given. A binary an OS package installed
// is read no further than its header, and not hashed, unless the package
// lists could not be read at all. A file that cannot be opened is one failure
// entry; the package's kernel modules are the OS inventory's.
// owners: the run's, whose readers may have been asked already.
Findings native_binary_parser(const std::vector<std::string>& paths, const NativeBinaryContext& context,
                              BinaryOwners& owners);

// The context from what the collectors before found: the files they
// reported and the installations among their artifacts.
NativeBinaryContext native_context_of(const Findings& earlier);

}  // namespace kavrin::native
