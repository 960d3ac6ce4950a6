#pragma once
// Asking for a secret without echo.
#include <string>

namespace kavrin {

// Writes the prompt to the controlling terminal and reads one line there
// with echo off; without a terminal, the prompt goes to standard error and
// the line comes from standard input. Answers longer than 1022 bytes are
// cut there.
std::string read_secret(const std::string& prompt);

// Gives the terminal its echo back if a prompt is waiting (the interrupt
// path calls it; safe to call any time).
void restore_terminal();

}  // namespace kavrin
