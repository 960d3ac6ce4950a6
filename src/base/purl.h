#pragma once
// Package URLs as consumers parse them: each part percent-encoded, empty
// parts and qualifiers left out, qualifiers in key order.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavrin {

// Letters, digits, ".-_~" and ":" stay; every other byte becomes %XX (upper
// case), so "+" is "%2B", a blank "%20", "/" "%2F" and "@" "%40".
std::string purl_encode(std::string_view text);

using PurlQualifiers = std::vector<std::pair<std::string, std::string>>;

// pkg:<type>/<namespace>/<name>@<version>?<key>=<value>&...; the namespace
// is one segment (a "/" in it is encoded), an empty namespace, version or
// qualifier value is left out. Empty text when the name is empty: a
// package URL without a name is none.
std::string make_purl(std::string_view type, std::string_view namespace_, std::string_view name,
                      std::string_view version, PurlQualifiers qualifiers = {});

}  // namespace kavrin
