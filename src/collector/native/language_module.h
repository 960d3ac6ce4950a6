#pragma once
// Which interpreter's extension module a shared library is, by where the
// interpreter looks for it: Perl's XS modules (…/perl5/…/auto/Foo/Bar/Bar.so
// is Foo::Bar), PHP's extensions (…/php/<api>/x.so, …/php/extensions/<api>/x.so,
// …/php/modules/x.so) and Lua's C modules (…/lua/5.4/x.so). None of them
// records a version beside the module.
#include <optional>
#include <string>

#include "collector/native/ecosystem_owner.h"

namespace kavrin::native {

// The module (kind "perl", "php" or "lua", its name) of the absolute path of
// a shared library, or none when the path is no such module's place.
std::optional<EcosystemOwner> language_module_of(const std::string& path);

}  // namespace kavrin::native
