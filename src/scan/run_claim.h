#pragma once
// The names a run writes under: its report folder and its temporary folder
// are its own even when another run starts in the same second.
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace kavrin {

// Creates parent/name with the mode, or parent/name_2, name_3, … when the
// name is taken; never reuses a folder that exists. A name is taken too when
// a file of that name followed by also_taken_suffix exists (a report zip
// whose folder was removed). OsError on failure.
std::filesystem::path create_own_folder(const std::filesystem::path& parent, const std::string& name, mode_t mode,
                                        const std::string& also_taken_suffix = "");

// Under the install root: removes every temporary folder whose run has ended
// (its lock is free), one log line each, then creates this run's own
// temporary folder "temp_<time>" (or with a suffix) and holds its lock until
// release_temp_folder or the end of the process. Sets run_temp_folder().
std::filesystem::path claim_temp_folder(const std::filesystem::path& install_root, const std::string& time_str);

// The same removal alone, for a run that extracts nothing; passed over when
// the install root cannot be written.
void remove_ended_runs_temp_folders(const std::filesystem::path& install_root);

// Removes this run's temporary folder, if any, and gives up its lock.
void release_temp_folder();

}  // namespace kavrin
