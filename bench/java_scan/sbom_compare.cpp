// Compares the sbom.json of two scans of the same tree by packages staged at
// the same path, leaving out what differs from run to run by design: the
// run's timestamp, the report folder (its name carries the start time) and
// the random artifact ids. Artifact ids
// are replaced by a key made of the artifact itself and the files it is
// evident by, so relationships are still compared link by link; file ids
// (some name a scratch folder of the run) by a key made of the file record.
//   sbom_compare <first sbom.json> <second sbom.json>
// Exit status 0 when both are the same, 1 when they differ, 2 on errors.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

Json load(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::string text(std::istreambuf_iterator<char>(in), {});
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  return Json::parse(text);
}

// Every "<output folder>/<report folder>" in the text becomes "<report>".
void mask_report_folder(Json& node, const std::string& output) {
  if (node.is_string()) {
    auto text = node.get<std::string>();
    const std::string head = output + "/";
    for (std::size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
      const std::size_t end = text.find('/', at + head.size());
      text.replace(at, (end == std::string::npos ? text.size() : end) - at, "<report>");
    }
    node = text;
  } else if (node.is_structured()) {
    for (auto& child : node) mask_report_folder(child, output);
  }
}

// The report folder's name holds the start time; it lies in the output folder
// the annotations name, so the document can be compared after being moved.
Json normalise(const fs::path& path) {
  Json doc = load(path);
  std::string output;
  if (doc.contains("annotations")) {
    doc["annotations"].erase("timestamp");
    output = doc["annotations"].value("outputPath", "");
  }
  if (!output.empty()) mask_report_folder(doc, output);

  // A file id is the digest of the path the file was read from; for the
  // evidence of a profile found in an archive that is the member's
  // extraction folder, which differs on every run. Files are keyed by what
  // they record instead.
  std::map<std::string, std::string> renamed;
  std::map<std::string, int> seen;
  if (doc.contains("files")) {
    for (auto& file : doc["files"]) {
      if (!file.contains("location")) continue;
      const std::string id = file["location"].value("id", "");
      Json body = file;
      body["location"].erase("id");
      std::string key = "file:" + body.dump();
      key.append("#").append(std::to_string(seen[key]++));
      renamed[id] = key;
      file["location"]["id"] = key;
    }
  }
  auto file_key = [&](const std::string& id) {
    const auto found = renamed.find(id);
    return found == renamed.end() ? id : found->second;
  };

  std::multimap<std::string, std::string> evidence;  // artifact id -> file keys
  for (const auto& rel : doc.value("artifactRelationships", Json::array()))
    if (rel.value("type", "") == "EVIDENT_BY")
      evidence.emplace(rel.value("parentId", ""), file_key(rel.value("childId", "")));

  if (doc.contains("artifacts")) {
    for (auto& artifact : doc["artifacts"]) {
      const std::string id = artifact.value("id", "");
      Json body = artifact;
      body.erase("id");
      std::string key = body.dump();
      auto [first, last] = evidence.equal_range(id);
      for (auto it = first; it != last; ++it) key.append("|").append(it->second);
      // Identical artifacts with identical evidence are told apart by order.
      key.append("#").append(std::to_string(seen[key]++));
      renamed[id] = key;
      artifact["id"] = key;
    }
  }
  if (doc.contains("artifactRelationships")) {
    for (auto& rel : doc["artifactRelationships"]) {
      for (const char* side : {"parentId", "childId"}) {
        auto found = renamed.find(rel.value(side, ""));
        if (found != renamed.end()) rel[side] = found->second;
      }
    }
  }
  return doc;
}

std::size_t count(const Json& doc, const char* key) { return doc.contains(key) ? doc[key].size() : 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: sbom_compare <first sbom.json> <second sbom.json>\n";
    return 2;
  }
  try {
    const Json first = normalise(argv[1]);
    const Json second = normalise(argv[2]);
    if (first == second) {
      std::cout << "sbom.json identical without ids and times: " << count(first, "artifacts") << " artifacts, "
                << count(first, "artifactRelationships") << " relationships, " << count(first, "files")
                << " files\n";
      return 0;
    }
    const Json patch = Json::diff(first, second);
    std::cout << "sbom.json differs in " << patch.size() << " places; the first ones:\n";
    std::size_t shown = 0;
    for (const auto& op : patch) {
      if (shown++ == 10) break;
      std::string line = op.dump();
      if (line.size() > 300) line = line.substr(0, 300) + "...";
      std::cout << "  " << line << "\n";
    }
    return 1;
  } catch (const std::exception& error) {
    std::cerr << "sbom_compare: " << error.what() << "\n";
    return 2;
  }
}
