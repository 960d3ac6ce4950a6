#pragma once
// This run's own scratch space. Several runs may share one install root at
// once, so nothing below it is shared by name: each run claims its own
// temporary folder and keeps its scratch files inside it.
#include <filesystem>

namespace kavrin {

// The temporary folder this run claimed (temp_<time>, or temp_<time>_N when
// that name was taken); empty until the scan claims one.
// Safe to call from any thread (the signal watcher clears it while the
// scan may still be reading it).
std::filesystem::path run_temp_folder();
void set_run_temp_folder(std::filesystem::path folder);

// Scratch space of the binary collectors: "tmp" inside the run's temporary
// folder, or "tmp" under the install root when no run claimed one (tests).
std::filesystem::path run_scratch_folder();

// Removes the folder with everything in it; read-only folders (archives hold
// them) are made writable first. Throws std::filesystem::filesystem_error
// when that does not help either.
void remove_tree(const std::filesystem::path& root);

}  // namespace kavrin
