#pragma once
// Masking of configuration file copies: line-oriented operations over the
// text, and the writing of the copy. Words are found case-insensitively, and
// the list reaches past "password" to the other names credentials go by.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kavrin {

inline constexpr std::string_view MASKED_WORD = "******";
// Each entry is a regular expression for one word; "private-key" also stands
// for private_key, private.key and privatekey, and "pass" counts only as a
// key's last segment or suffix (app.db.pass, DB_PASS, ldap-pass).
extern const std::vector<std::string> SENSITIVE_WORD_LIST;

// Whether the text holds one of the sensitive words.
bool holds_sensitive_word(std::string_view text);

std::string line_comment_anonymization(std::string line);
void comment_anonymization(std::vector<std::string>& lines);
std::string key_anonymization(std::string line, std::string_view separator, std::string_view value);
std::string value_anonymization(std::string line, const std::string& sensitive_word);
// The one masking of credentials in URLs, whatever the scheme, for every
// reader: user and password (scheme://user:password@host, MySQL's
// jdbc:mysql://user@host, Oracle's jdbc:oracle:thin:user/password@host) and
// the value of every query or matrix parameter (?, &, ;) whose name holds a
// sensitive word become the mask.
std::string url_credential_anonymization(std::string line);
std::string profile_line_anonymization(std::string_view key, std::string_view value, std::string line,
                                       std::string_view separator);

// Masks the whole value of a sensitive key in a key/value file's lines: the
// rest of the key's line after the separator, and every line that continues
// the value (after a properties line ending in a backslash; in YAML, the
// lines below the key indented deeper than it, as block and multi-line
// scalars are). line is the 1-based line the value starts on; in YAML the
// key's line is the nearest one at or above it that holds the separator.
void whole_value_anonymization(std::vector<std::string>& lines, std::size_t line, std::string_view separator);

// Masks, in a properties file's lines, the whole value of every key that
// holds a sensitive word, read as Java reads it: the key ends at the first
// unescaped "=", ":" or blank, its escapes (\uXXXX among them) and line
// continuations are resolved before the match, and the value is masked over
// every line it continues on.
void properties_anonymization(std::vector<std::string>& lines);

void xml_comment_anonymization(std::vector<std::string>& lines);
// The text of a <value> child of an element whose name attribute holds a
// sensitive word (<property name="password"><value>...</value>), on however
// many lines, becomes the mask; line ends are kept.
std::string xml_value_element_anonymization(std::string_view text);
std::string xml_line_anonymization(std::string line, const std::string& sensitive_word);
// Masks the lines and writes the copy with save_file.
void xml_file_anonymization(std::vector<std::string> lines, const std::filesystem::path& copy_path,
                            const std::filesystem::path& report_path, const std::filesystem::path& relative_folder);

// Writes a new copy, owner-read-only (0400), never replacing a file, and
// with force_to_disk waits until it is on disk (the middleware and database
// copies); makes the copy folder below the report folder first. Throws
// OsError.
void save_file(std::string_view text, const std::filesystem::path& copy_path,
               const std::filesystem::path& report_path, const std::filesystem::path& relative_folder,
               bool force_to_disk = false);

// What a value looks like once the copy of its key/value line is masked:
// the mask under a sensitive key, credential parameters and URL passwords
// masked otherwise. Empty values stay empty.
std::string shown_value(std::string_view key, std::string value);
// What an XML attribute value looks like in the masked copy of its element.
std::string shown_xml_attribute(const std::vector<std::pair<std::string, std::string>>& attributes,
                                std::string_view name, std::string value);

// The line-wise masking xml_file_anonymization applies, in place: comments,
// attributes and credential parameters of every word, URL credentials.
void xml_lines_anonymization(std::vector<std::string>& lines);

}  // namespace kavrin
