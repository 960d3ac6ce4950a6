#pragma once
// Standard Base64 with padding.
#include <optional>
#include <string>
#include <string_view>

namespace kavrin {

std::string base64_encode(std::string_view bytes);
// Strict: only the standard alphabet, length a multiple of four, padding only
// at the end and with zero bits before it. nullopt for anything else.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace kavrin
