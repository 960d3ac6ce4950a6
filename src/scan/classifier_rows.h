#pragma once
// Which classifier rows the file index globs for a command: the binary and
// marker-archive tables of the installations and the Java tables, put together
// here because the index itself knows no collector.
#include <string_view>
#include <vector>

#include "collector/file_index/file_index.h"

namespace kavrin {

// The classifier rows one command globs, concatenated in order:
//   stmt: binary rows (Linux or Windows), then the marker-archive rows;
//   sbom: on Linux the Linux binary and marker-archive rows, on Windows the
//         Windows row; then the Java rows and the hidden Java rows.
// command is "stmt" or "sbom"; anything else throws std::invalid_argument.
std::vector<IndexRow> get_classifiers(std::string_view command, bool windows);

}  // namespace kavrin
