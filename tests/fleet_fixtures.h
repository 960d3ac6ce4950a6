/*
 * Makes report zips for tests without running a scan. make_report_zip is the usual way in: it has
 * make_sbom_json write the document as text, adds the page if there is one, and lets
 * make_member_zip pack both under a folder named after the zip. json_text quotes the strings that
 * go into the document. Failures to create the archive raise std::runtime_error, which ends the
 * test.
 */
#pragma once
// Report zips as a scan writes them, made at test time for the fleet report:
// a sbom.json of the given components (with files and relationships beside
// them, as large reports have), a sbom.html and the zip around the folder.
#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kavrin::test {

// An empty verdict or reason leaves its key out of the document altogether, rather than writing an
// empty value.
struct FleetComponentSpec {
  std::string category;  // any value, as sbom.json writes it
  std::string name;
  std::string version;
  std::string verdict;   // as sbom.json writes it: 已兼容, 可兼容, 待确认, 不兼容, or "" for none
  std::string reason;
};

inline std::string json_text(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    // The cast matters where char is signed: the bytes of UTF-8 characters are negative there and
    // would be taken for control characters.
    if (static_cast<unsigned char>(c) < 0x20) {
      out += "\\u00";
      const char* hex = "0123456789abcdef";
      out += hex[(c >> 4) & 0xF];
      out += hex[c & 0xF];
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// A sbom.json with a byte-order mark, as the writer makes it.
inline std::string make_sbom_json(const std::string& host_ip, const std::vector<FleetComponentSpec>& components) {
  std::string out = "\xEF\xBB\xBF{\"annotations\": {\"command\": \"sbom\", \"timestamp\": \"1798968019\"}, ";
  out += "\"artifactRelationships\": [";
  // The child id "f0" is the id of the first entry in the files list below, so both loops must
  // number the components alike.
  for (std::size_t i = 0; i < components.size(); ++i)
    out += std::string(i ? ", " : "") + "{\"category\": " + json_text(components[i].category) +
           ", \"childId\": \"f" + std::to_string(i) + "\", \"parentId\": \"a" + std::to_string(i) +
           "\", \"type\": \"EVIDENT_BY\"}";
  out += "], \"artifacts\": [";
  for (std::size_t i = 0; i < components.size(); ++i) {
    const FleetComponentSpec& c = components[i];
    out += std::string(i ? ", " : "") + "{\"category\": " + json_text(c.category) +
           ", \"foundBy\": \"java_archive_parser\", \"id\": " + json_text("id-" + c.name + "-" + c.version) +
           ", \"metadata\": {\"architecture\": \"x86_64\", ";
    if (!c.verdict.empty()) out += "\"compatibility\": " + json_text(c.verdict) + ", ";
    out += "\"number\": 1, \"paths\": [\"/opt/app/lib/" + c.name + "-" + c.version + ".jar\"], \"purl\": " +
           json_text("pkg:maven/org.example/" + c.name + "@" + c.version) + ", \"supplier\": \"Example\", ";
    if (!c.reason.empty()) out += "\"reason\": " + json_text(c.reason) + ", ";
    out += "\"version\": " + json_text(c.version) + "}, \"metadataType\": \"JAVA_PACKAGE\", \"name\": " +
           json_text(c.name) + ", \"type\": \"PACKAGE\"}";
  }
  out += "], \"descriptor\": {\"name\": \"kavrin\", \"version\": \"24.0.RC2\"}, \"files\": [";
  // Each evidence file with its checksum, as large reports carry them.
  std::uint64_t hash = std::hash<std::string>{}(host_ip);
  for (std::size_t i = 0; i < components.size(); ++i) {
    std::string sum;
    // Gives 64 hexadecimal digits, the length of a SHA-256 in text; it is no digest of any
    // content. The state runs on from file to file, so the sums vary, while the same host gives
    // the same series within a process.
    for (int k = 0; k < 64; ++k) {
      hash = hash * 6364136223846793005ULL + 1442695040888963407ULL;
      // The digit is taken from the high bits, as the low bits of such a multiply-and-add sequence
      // repeat after short periods.
      sum += "0123456789abcdef"[(hash >> 59) & 0xF];
    }
    // The size comes from the top 24 bits of the state and lies between 1000 and 16778215.
    out += std::string(i ? ", " : "") + "{\"fileMetadata\": {\"checkSum\": {\"alg\": \"SHA256\", \"value\": \"" + sum +
           "\"}, \"groupId\": 0, \"linkDestination\": \"\", \"mode\": 33188, \"size\": " +
           std::to_string(1000 + (hash >> 40)) + ", \"type\": \"-\", \"userId\": 0}, \"location\": {\"id\": \"f" +
           std::to_string(i) + "\", \"path\": \"/opt/app/lib/" + components[i].name + "-" + components[i].version +
           ".jar\"}, \"type\": \"PACKAGE\"}";
  }
  out += "], \"nodeInfo\": {\"arch\": \"x86_64\", \"hostIp\": " + json_text(host_ip) +
         ", \"hostname\": \"vm\", \"osName\": \"Linux\"}, \"roots\": [], \"schema\": {\"version\": \"24.0.RC2\"}}";
  return out;
}

// A zip of the given members, each stored, created or replaced.
inline void make_member_zip(const std::filesystem::path& path,
                            const std::vector<std::pair<std::string, std::string>>& members) {
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!zip) throw std::runtime_error("zip_open " + path.string());
  for (const auto& [name, data] : members) {
    // The last argument 0 leaves the buffer with the caller. libzip reads it only in zip_close, so
    // the members must stay alive and unchanged until then.
    zip_source_t* source = zip_source_buffer(zip, data.data(), data.size(), 0);
    // With the overwrite flag a later member of the same name replaces the earlier one instead of
    // failing.
    const zip_int64_t index = zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) throw std::runtime_error(std::string("zip add: ") + zip_strerror(zip));
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
  }
  // libzip writes no file for an archive without entries, so the handle is discarded and the 22
  // bytes of an empty archive are written directly.
  if (members.empty()) {
    zip_discard(zip);
    static const char empty_zip[22] = {0x50, 0x4b, 0x05, 0x06};
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) throw std::runtime_error("fopen " + path.string());
    std::fwrite(empty_zip, 1, sizeof empty_zip, out);
    std::fclose(out);
    return;
  }
  // The file is really written here, so a full disk or an unwritable folder shows up at this point
  // and not when members are added.
  if (zip_close(zip) != 0) throw std::runtime_error("zip_close " + path.string());
}

// kavrin_<address>_<time>.zip holding the report folder of a sbom run.
inline std::string report_zip_name(const std::string& address, const std::string& time = "20270103093124") {
  return "kavrin_" + address + "_" + time + ".zip";
}

// The folder in the zip comes from the path, not from the address: "r1.zip" holds "r1/sbom.json".
// The address goes only into the document, so a caller who wants the two to agree builds the path
// with report_zip_name.
inline void make_report_zip(const std::filesystem::path& path, const std::string& address,
                            const std::vector<FleetComponentSpec>& components, const std::string& page) {
  const std::string folder = path.stem().string();
  std::vector<std::pair<std::string, std::string>> members = {{folder + "/sbom.json", make_sbom_json(address, components)}};
  // An empty page makes a zip without sbom.html.
  if (!page.empty()) members.emplace_back(folder + "/sbom.html", page);
  make_member_zip(path, members);
}

}  // namespace kavrin::test
