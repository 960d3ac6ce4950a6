#pragma once
// The host commands the OS and hardware inventories run: resolved once,
// never through a shell, and folded into empty output on any failure.
#include <map>
#include <string>
#include <vector>

namespace kavrin {

// Base name to the name or path under which the command was found runnable;
// only successes are kept.
std::map<std::string, std::string>& command_check_list();

// Standard output of the command decoded as UTF-8, or "" when the command is
// missing, fails or prints what is not UTF-8 ("Missing required command while
// paring info." at debug level). A command still running at the time limit
// loses its whole process group, is named in a warning and gives "".
std::string run_cmd(const std::vector<std::string>& command);

}  // namespace kavrin
