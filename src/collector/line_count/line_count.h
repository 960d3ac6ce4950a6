#pragma once
// Lines of source code in the folders the user names, per language.
#include <string>
#include <vector>

namespace kavrin {

// Non-blank lines of the source files below the folders, in list order, as
// "Java: 1200,C: 35": languages in the order their first extension was met.
// Empty text when no source file was found. Throws OsError for a source file
// that cannot be opened or read; folders that cannot be listed are skipped,
// and so is what the walk policy rules out (pseudo and volatile file
// systems, what -x excludes).
std::string count_lines_of_code(const std::vector<std::string>& folders);

}  // namespace kavrin
