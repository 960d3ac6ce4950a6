#pragma once
// Host facts read through external commands.
#include <string>

namespace kavrin {

// The host's address: first word of "hostname -I" that is not 127.0.0.1;
// "127.0.0.1" when there is none or the command fails (then a warning).
std::string get_host_ip();

}  // namespace kavrin
