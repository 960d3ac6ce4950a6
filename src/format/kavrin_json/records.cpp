#include "format/kavrin_json/records.h"

#include <ctime>

namespace kavrin {

namespace {
// Taken while the program loads, so it is the start time whoever asks first.
const std::string start_timestamp = std::to_string(std::time(nullptr));
}  // namespace

const std::string& program_start_timestamp() { return start_timestamp; }

}  // namespace kavrin
