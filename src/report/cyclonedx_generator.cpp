#include "report/cyclonedx_generator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/purl.h"
#include "base/unique_fd.h"
#include "format/kavrin_json/identifiers.h"
#include "format/kavrin_json/json_writer.h"
#include "log/logger_generator.h"
#include "options/command_line.h"
#include "report/report_file.h"

namespace kavrin {

namespace {

// A threshold of 1048576 bytes, not a limit: it is tested between entries, so a piece can exceed
// it by the size of the last entry.
constexpr std::size_t FLUSH_AT = std::size_t{1} << 20;
// The format's longest version text; a longer one is kept as a property.
constexpr std::size_t MAX_VERSION = 1024;

// Appends JSON text to a buffer that is handed out whenever it passes a megabyte.
class Out {
 public:
  // Keeps a reference to write, which must outlive this object. Reserving twice the threshold
  // leaves room for an entry that runs past it without a reallocation.
  explicit Out(const std::function<void(std::string_view)>& write) : write_(write) { text_.reserve(2 * FLUSH_AT); }

  Out& raw(std::string_view text) {
    text_ += text;
    return *this;
  }
  // append_json_string supplies the quotes as well as the escapes, so callers add none.
  Out& str(std::string_view text) {
    append_json_string(text, false, text_);
    return *this;
  }
  // "key":"text"; the keys are the format's own plain words.
  Out& member(std::string_view key, std::string_view text) {
    text_ += '"';
    text_ += key;
    text_ += "\":";
    return str(text);
  }
  void maybe_flush() {
    if (text_.size() >= FLUSH_AT) flush();
  }
  // Must be called once after the last text: there is no destructor to do it, and whatever is
  // still below the threshold would be lost.
  void flush() {
    write_(text_);
    text_.clear();
  }

 private:
  const std::function<void(std::string_view)>& write_;
  std::string text_;
};

// The properties array of one component, opened on the first property.
class Properties {
 public:
  explicit Properties(Out& out) : out_(out) {}
  void add(std::string_view name, std::string_view value) {
    // The leading comma means the enclosing object must already have a member. Two properties give
    // ,"properties":[{...},{...}] and none gives no array at all. Until close is called, nothing
    // else may be written to that object.
    out_.raw(first_ ? ",\"properties\":[{" : ",{");
    first_ = false;
    key_.assign(CYCLONEDX_TAXONOMY);
    key_ += name;
    out_.member("name", key_).raw(",").member("value", value).raw("}");
  }
  void add(std::string_view name, std::int64_t value) { add(name, std::to_string(value)); }
  void close() {
    if (!first_) out_.raw("]");
    first_ = true;
  }

 private:
  Out& out_;
  bool first_ = true;
  std::string key_;  // reused: a large bill has millions of properties
};

// The member name where the text is one of the enumeration's values (the
// values are the report's display texts), else the text as it stands.
template <class E>
std::string_view enum_label(const EnumText<E>& field) {
  if (auto member = field.member()) return enum_name(*member);
  return field.text();
}

// Gives the format's spelling of an algorithm. Callers take an empty result as a reason to leave
// the digest out of "hashes", so an enumerator without a case here is skipped rather than written
// under a wrong name.
std::string_view hash_alg(CheckSumAlgorithmEnum alg) {
  switch (alg) {
    case CheckSumAlgorithmEnum::MD5:
      return "MD5";
    case CheckSumAlgorithmEnum::SHA1:
      return "SHA-1";
    case CheckSumAlgorithmEnum::SHA256:
      return "SHA-256";
    case CheckSumAlgorithmEnum::SHA512:
      return "SHA-512";
    case CheckSumAlgorithmEnum::SHA3_256:
      return "SHA3-256";
    case CheckSumAlgorithmEnum::SHA3_512:
      return "SHA3-512";
    default:
      return {};  // no CycloneDX algorithm of that name
  }
}

// Accepts the hexadecimal lengths of 128, 160, 256, 384 and 512 bits at four bits a digit, so 128
// bits are 32 digits. The length is not matched against the algorithm.
bool is_hex_digest(std::string_view value) {
  const std::size_t n = value.size();
  if (n != 32 && n != 40 && n != 64 && n != 96 && n != 128) return false;
  return std::all_of(value.begin(), value.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// ISO 8601 UTC of the document's decimal seconds; the present time when the
// text is not a number.
std::string iso_timestamp(const std::optional<std::string>& seconds) {
  std::time_t when = std::time(nullptr);
  if (seconds && !seconds->empty()) {
    char* end = nullptr;
    const double value = std::strtod(seconds->c_str(), &end);
    // The whole text must be a number: "12.9" counts as 12 seconds, while "12x" keeps the present
    // time. The upper bound is the first second of the year 10000, which would need a fifth year
    // digit; NaN fails both comparisons.
    if (end != seconds->c_str() && *end == '\0' && value >= 0 && value < 253402300800.0)
      when = static_cast<std::time_t>(value);
  }
  std::tm tm{};
  gmtime_r(&when, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

std::string new_serial_number() {
  // Expects 32 hexadecimal digits without hyphens, cut at 8, 12, 16 and 20 into the usual
  // 8-4-4-4-12 groups.
  const std::string hex = gen_artifact_uuid();
  return "urn:uuid:" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) +
         "-" + hex.substr(20, 12);
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The package-URL namespace of a distribution name ("Debian GNU/Linux 12
// (bookworm)" -> "debian"): the known vendors, else the first word.
std::string purl_vendor(std::string_view distribution) {
  const std::string name = lower(distribution);
  // The first match anywhere in the name wins, so a longer name must precede one it contains:
  // "opensuse" stands before "suse".
  static constexpr std::pair<std::string_view, std::string_view> vendors[] = {
      {"red hat", "redhat"},      {"ubuntu", "ubuntu"},       {"debian", "debian"}, {"centos", "centos"},
      {"fedora", "fedora"},       {"opensuse", "opensuse"},   {"suse", "suse"},     {"rocky", "rocky"},
      {"almalinux", "almalinux"}, {"openeuler", "openeuler"}, {"kylin", "kylin"},   {"uos", "uos"}};
  for (const auto& [needle, vendor] : vendors)
    if (name.find(needle) != std::string::npos) return std::string(vendor);
  std::string word;
  // Characters before the first letter or digit are skipped, so "(Foo) Linux 3" gives "foo". A
  // text without letters or digits gives an empty word, and the caller then omits the namespace.
  for (char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)))
      word += c;
    else if (!word.empty())
      break;
  }
  return word;
}

// The distribution and release as the purl types spell them ("Debian
// GNU/Linux 12 (bookworm)" -> "debian-12", "Red Hat Enterprise Linux 8.4
// (Ootpa)" -> "redhat-8.4"): the vendor and the first number of the name.
// Empty when the name carries no number.
std::string purl_distro(std::string_view distribution) {
  const std::string vendor = purl_vendor(distribution);
  std::size_t i = 0;
  while (i < distribution.size()) {
    const auto word_char = [&](std::size_t at) {
      const unsigned char c = static_cast<unsigned char>(distribution[at]);
      return std::isalnum(c) || c == '.';
    };
    if (!word_char(i)) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < distribution.size() && word_char(end)) ++end;
    const std::string_view word = distribution.substr(i, end - i);
    bool number = std::isdigit(static_cast<unsigned char>(word.front())) &&
                  std::isdigit(static_cast<unsigned char>(word.back()));
    for (const char c : word) number = number && (std::isdigit(static_cast<unsigned char>(c)) || c == '.');
    if (number && !vendor.empty()) return vendor + "-" + std::string(word);
    i = end;
  }
  return {};
}

// The package manager's own architecture word of the document's text.
std::string package_arch(const EnumText<ComponentMetadataElementArchitectureEnum>& architecture, bool deb) {
  // A text outside the enumeration is passed on as it stands, since it may already be the package
  // manager's word. A known architecture without a case below gives an empty text, and the purl
  // gets no arch qualifier.
  const auto member = architecture.member();
  if (!member) return architecture.text();
  switch (*member) {
    case ComponentMetadataElementArchitectureEnum::ARCHITECTURE_AGNOSTIC:
      return deb ? "all" : "noarch";
    case ComponentMetadataElementArchitectureEnum::X86:
      return deb ? "i386" : "i686";
    case ComponentMetadataElementArchitectureEnum::X86_64:
      return deb ? "amd64" : "x86_64";
    case ComponentMetadataElementArchitectureEnum::AARCH64:
      return deb ? "arm64" : "aarch64";
    default:
      return {};
  }
}

// CycloneDX component type of an artifact.
std::string_view component_type(const Component& component) {
  const auto type = component.type.member();
  if (type == ComponentTypeEnum::HARDWARE) return "device";
  if (type == ComponentTypeEnum::LINUX_KERNEL) return "operating-system";
  if (type == ComponentTypeEnum::PROFILES || type == ComponentTypeEnum::PROFILE_DATA ||
      type == ComponentTypeEnum::PROFILE_CONFIGURATION)
    return "data";
  if (std::holds_alternative<Profile>(component.metadata)) return "data";
  if (std::holds_alternative<HardwareEnv>(component.metadata)) return "device";
  if (std::holds_alternative<JavaRuntimeEnv>(component.metadata)) return "platform";
  if (std::holds_alternative<Middleware>(component.metadata) || std::holds_alternative<Database>(component.metadata))
    return "application";
  if (const auto* native = std::get_if<NativeBinary>(&component.metadata))
    return native->elf_type == "executable" || native->elf_type == "position-independent executable" ? "application"
                                                                                                      : "library";
  if (type == ComponentTypeEnum::BINARY) {
    const auto category = component.category.member();
    if (category == CategoryEnum::RUNTIME_JAVA) return "platform";
    if (category == CategoryEnum::MIDDLEWARE || category == CategoryEnum::DATABASE) return "application";
  }
  // A scanned folder, a native library and a link to one are files; Java
  // archives, kernel modules and OS packages are libraries.
  if (component.found_by == "directory") return "file";
  if (component.metadata_type == ComponentMetadataTypeEnum::JAVA_SO_FILE) return "file";
  return "library";
}

// One relationship seen from the child. The parent may be an id that no artifact of the document
// has.
struct Edge {
  std::string_view type;
  std::string_view parent;
};

// Identifiers of the document, pointing into it: which files show an
// artifact, and the relationships seen from both ends.
struct Index {
  std::unordered_set<std::string_view> artifact_ids;
  std::unordered_map<std::string_view, const File*> file_by_id;  // the first record of an id
  // Artifact id to the files that show it, in relationship order and without repeats.
  std::unordered_map<std::string_view, std::vector<const File*>> evidence;
  // Ids of files that serve as evidence; write_cyclonedx gives these no component of their own.
  std::unordered_set<std::string_view> referenced_files;
  // Holds every relationship other than evidence, with repeats and unknown parents, because each
  // one is reported as a property. The dependency graph uses children instead, which is limited to
  // known artifacts and has each pair once.
  std::unordered_map<std::string_view, std::vector<Edge>> parents;               // child -> (type, parent)
  std::unordered_map<std::string_view, std::vector<std::string_view>> children;  // parent -> known children
  std::string distribution;                                                      // the kernel's supplier

  struct PairHash {
    // The standard library has no hash for pairs. The factor makes the order count, so that (a, b)
    // and (b, a) do not systematically collide.
    std::size_t operator()(const std::pair<std::string_view, std::string_view>& p) const {
      const std::hash<std::string_view> h;
      return h(p.first) * 31 + h(p.second);
    }
  };
  std::unordered_set<std::pair<std::string_view, std::string_view>, PairHash> edges;  // parent, child once

  explicit Index(const KavrinEntity& document) {
    artifact_ids.reserve(document.artifacts.size());
    for (const auto& a : document.artifacts) {
      if (!a.id.empty()) artifact_ids.insert(a.id);  // an empty id is no reference
      // The first kernel record with a non-empty supplier names the distribution, which later goes
      // into the purls of OS packages.
      if (a.type == ComponentTypeEnum::LINUX_KERNEL && distribution.empty())
        if (const auto* os = std::get_if<OsEnv>(&a.metadata)) distribution = os->supplier;
    }
    // Reserved up front: rehashing maps of this size costs more than filling them.
    const std::size_t relations = document.artifact_relationships.size();
    file_by_id.reserve(document.files.size());
    evidence.reserve(document.artifacts.size());
    referenced_files.reserve(document.files.size());
    parents.reserve(std::min(relations, document.artifacts.size()));
    edges.reserve(relations);
    // Must come before the relationships, which look files up here. emplace leaves an existing
    // entry alone, so the first of several records with one id is kept.
    for (const auto& f : document.files) file_by_id.emplace(f.location.id, &f);
    for (const auto& r : document.artifact_relationships) {
      if (r.type == RelationshipTypeEnum::EVIDENT_BY) {
        auto file = file_by_id.find(r.child_id);
        // Evidence that names an unrecorded file has nothing to show and is dropped.
        if (file == file_by_id.end()) continue;
        auto& files = evidence[r.parent_id];
        if (std::find(files.begin(), files.end(), file->second) == files.end()) files.push_back(file->second);
        referenced_files.insert(r.child_id);
        continue;
      }
      // Stored before the check for known ids, so a relationship to an unknown parent still
      // reaches the component's properties although it stays out of the graph.
      parents[r.child_id].push_back(Edge{r.type.text(), r.parent_id});
      if (artifact_ids.count(r.parent_id) && artifact_ids.count(r.child_id)) {
        // A folder record can hold a hundred thousand children: no list search.
        if (edges.emplace(r.parent_id, r.child_id).second) children[r.parent_id].push_back(r.child_id);
      }
    }
  }

  // Whether some known artifact holds or uses the artifact.
  bool has_known_parent(std::string_view id) const {
    // Unknown parents do not count: an artifact held only by ids missing from the document has to
    // hang from the host, or nothing in the graph would lead to it.
    auto it = parents.find(id);
    if (it == parents.end()) return false;
    return std::any_of(it->second.begin(), it->second.end(),
                       [&](const Edge& e) { return artifact_ids.count(e.parent) != 0; });
  }
};

void write_file_properties(const File& file, Properties& props) {
  props.add("file:id", file.location.id);
  props.add("file:path", file.location.path);
  props.add("file:type", file.type.text());
  if (!file.file_metadata) return;
  const FileMetadataEntry& meta = *file.file_metadata;
  // Written with the document's own algorithm text, so a digest that does not qualify for "hashes"
  // is still kept here.
  if (!meta.check_sum.value.empty()) props.add("file:checksum", meta.check_sum.alg.text() + ":" + meta.check_sum.value);
  props.add("file:size", meta.size);
  props.add("file:entryType", enum_label(meta.type));
  if (meta.link_destination && !meta.link_destination->empty())
    props.add("file:linkDestination", *meta.link_destination);
  if (meta.mime_type && !meta.mime_type->empty()) props.add("file:mimeType", *meta.mime_type);
  if (meta.mode) props.add("file:mode", *meta.mode);
  if (meta.user_id) props.add("file:userId", *meta.user_id);
  if (meta.group_id) props.add("file:groupId", *meta.group_id);
}

// Whether the file's digest is the component's own: the bytes of a Java
// archive or native library (a package database or an installation's marker
// file only shows where a component was found, and a link whose target
// could not be read carries the digest of its path).
bool digest_is_component_hash(const Component& component, const File& file) {
  const bool native = std::holds_alternative<NativeBinary>(component.metadata);
  if (!native && (!(component.type == ComponentTypeEnum::JAVA_ARCHIVE) || component.found_by == "directory")) return false;
  if (!file.file_metadata || !(native || file.type == FileTypeEnum::ARCHIVE)) return false;
  const FileMetadataEntry& meta = *file.file_metadata;
  // A native binary's bytes are hashed with SHA-256 or not at all; any other
  // digest is not of its content.
  if ((native || meta.type == FileMetadataEntryTypeEnum::SYMBOLIC_LINK) &&
      !(meta.check_sum.alg == CheckSumAlgorithmEnum::SHA256))
    return false;
  const auto alg = meta.check_sum.alg.member();
  return alg && !hash_alg(*alg).empty() && is_hex_digest(meta.check_sum.value);
}

// The native methods of an archive, one property per method line of its
// native function info file: "<class>: <method>: implemented by <library> (<arch>)".
void write_native_methods(const std::string& path, Properties& props) {
  // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO, and O_NOFOLLOW
  // refuses a link as the last component. The type is checked on the open descriptor, so the
  // answer concerns the very file that is read.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd.open() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;  // written on another node
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    // An interrupted read is repeated. Any other error ends the loop like the end of the file, and
    // the text read so far is still used.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  std::string_view text(content);
  std::string_view current_class;
  // An empty line ends a block, the next non-empty line names the class, and the lines after it
  // are its methods. "A\nf: x\ng: y\n\nB\nh: z" gives "A: f: x", "A: g: y" and "B: h: z". The
  // views point into content, which must not change during the loop.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // Without a further line end, end is npos and substr takes the whole rest, so an unterminated
    // last line counts too.
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty()) {
      current_class = {};
    } else if (current_class.empty()) {
      current_class = line;
    } else {
      std::string value(current_class);
      value += ": ";
      value += line;
      props.add("nativeMethod", value);
    }
  }
}

void write_migration_configs(const Profile& profile, Properties& props) {
  if (!profile.modify_path.empty()) props.add("profile:modifyPath", profile.modify_path);
  // One item gives a value like {"key": "k", "rowNum": 7, "ruleId": "r", "value": "v"}. Being the
  // text of a property, it is escaped once more on output, so a reader has to parse it a second
  // time.
  for (const auto& item : profile.migration_configs) {
    // The item as one JSON text: its four fields stay apart whatever they hold.
    std::string value = "{\"key\": ";
    append_json_string(item.key, false, value);
    value += ", \"rowNum\": " + std::to_string(item.row_num) + ", \"ruleId\": ";
    append_json_string(item.rule_id, false, value);
    value += ", \"value\": ";
    append_json_string(item.value, false, value);
    value += "}";
    props.add("migrationConfig", value);
  }
}

void write_native_binary(const NativeBinary& meta, Properties& props) {
  props.add("elfType", meta.elf_type);
  props.add("staticallyLinked", meta.statically_linked ? "true" : "false");
  if (!meta.interpreter.empty()) props.add("interpreter", meta.interpreter);
  props.add("ownerKind", meta.owner_kind);
  props.add("owner", meta.owner);
  if (!meta.owner_version.empty()) props.add("ownerVersion", meta.owner_version);
  if (meta.go) {
    props.add("go:version", meta.go->version);
    props.add("go:mainModule", meta.go->main_module);
    props.add("go:goarch", meta.go->goarch);
  }
  for (const std::string& crate : meta.rust_crates) props.add("rustCrate", crate);
}

void write_metadata_properties(const Component& component, Properties& props) {
  std::visit(
      [&](const auto& meta) {
        using M = std::decay_t<decltype(meta)>;
        if constexpr (!std::is_same_v<M, Profile>) {
          props.add("compatibility", enum_label(meta.compatibility));
          props.add("architecture", enum_label(meta.architecture));
          props.add("number", meta.number);
          props.add("supplierType", enum_label(meta.type));
          if constexpr (std::is_same_v<M, OsPkg>) props.add("size", meta.size);
          if constexpr (std::is_same_v<M, HardwareEnv>) props.add("size", meta.size);
          if (meta.reason) props.add("reason", *meta.reason);
          if constexpr (std::is_same_v<M, NativeBinary>) write_native_binary(meta, props);
          if constexpr (std::is_same_v<M, JavaApp>) {
            if (!meta.native_method_path.empty()) {
              props.add("nativeMethodPath", meta.native_method_path);
              write_native_methods(meta.native_method_path, props);
            }
          }
        } else {
          write_migration_configs(meta, props);
        }
      },
      component.metadata);
}

// The view points into component; a profile has no supplier and gives an empty one.
std::string_view metadata_supplier(const Component& component) {
  return std::visit(
      [](const auto& meta) -> std::string_view {
        if constexpr (std::is_same_v<std::decay_t<decltype(meta)>, Profile>)
          return {};
        else
          return meta.supplier;
      },
      component.metadata);
}

void write_component(const Component& component, const std::string& bom_ref, const Index& index, Out& out) {
  out.raw("{").member("type", component_type(component));
  if (!bom_ref.empty()) out.raw(",").member("bom-ref", bom_ref);  // the format has no empty reference

  const auto* java = std::get_if<JavaApp>(&component.metadata);
  const std::string_view supplier = metadata_supplier(component);
  // A Java archive's supplier is the group of its Maven coordinates when
  // its package URL says so; a vendor's display name is a supplier.
  const bool maven_group = java && !supplier.empty() &&
                           java->purl.rfind("pkg:maven/" + purl_encode(supplier) + "/", 0) == 0;
  if (maven_group)
    out.raw(",").member("group", supplier);
  else if (!supplier.empty())
    out.raw(",\"supplier\":{").member("name", supplier).raw("}");
  out.raw(",").member("name", component.name);
  const std::string* version = metadata_version(component);
  const bool long_version = version && version->size() > MAX_VERSION;
  if (version && !version->empty() && !long_version) out.raw(",").member("version", *version);

  static const std::vector<const File*> no_files;
  auto found = index.evidence.find(component.id);
  const auto& files = found == index.evidence.end() ? no_files : found->second;

  bool first_hash = true;
  std::unordered_set<std::string_view> hashes;
  for (const File* file : files) {
    if (!digest_is_component_hash(component, *file)) continue;
    const auto& sum = file->file_metadata->check_sum;
    if (!hashes.insert(sum.value).second) continue;
    out.raw(first_hash ? ",\"hashes\":[{" : ",{");
    first_hash = false;
    out.member("alg", hash_alg(*sum.alg.member())).raw(",").member("content", sum.value).raw("}");
  }
  if (!first_hash) out.raw("]");

  const auto* native = std::get_if<NativeBinary>(&component.metadata);
  if (java && !java->purl.empty())
    out.raw(",").member("purl", java->purl);
  else if (native && !native->purl.empty())
    out.raw(",").member("purl", native->purl);
  else if (std::string purl = os_package_purl(component, index.distribution); !purl.empty())
    out.raw(",").member("purl", purl);

  if (component.type == ComponentTypeEnum::PROFILES || component.type == ComponentTypeEnum::PROFILE_CONFIGURATION)
    out.raw(",\"data\":[{\"type\":\"configuration\"}]");
  else if (component.type == ComponentTypeEnum::PROFILE_DATA)
    out.raw(",\"data\":[{\"type\":\"dataset\"}]");

  Properties props(out);
  if (bom_ref != component.id) props.add("id", component.id);
  if (long_version) props.add("version", *version);
  props.add("category", enum_label(component.category));
  props.add("componentType", enum_label(component.type));
  props.add("metadataType", enum_label(component.metadata_type));
  props.add("foundBy", component.found_by);
  if (!supplier.empty()) props.add("supplier", supplier);
  write_metadata_properties(component, props);
  if (auto it = index.parents.find(component.id); it != index.parents.end())
    for (const Edge& edge : it->second) props.add(std::string("relationship:") + std::string(edge.type), edge.parent);
  for (const File* file : files) write_file_properties(*file, props);
  props.close();

  if (!files.empty()) {
    out.raw(",\"evidence\":{\"occurrences\":[");
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (i) out.raw(",");
      out.raw("{").member("location", files[i]->location.path).raw("}");
    }
    out.raw("]}");
  }
  out.raw("}");
}

// A file no artifact points to, kept as a file component.
void write_file_component(const File& file, Out& out) {
  // The "file:" prefix sets these references apart from artifact ids. write_cyclonedx builds the
  // same text for the dependency section, so both places must change together.
  out.raw("{\"type\":\"file\",").member("bom-ref", "file:" + file.location.id).raw(",");
  out.member("name", std::filesystem::path(file.location.path).filename().string());
  if (file.file_metadata) {
    const auto& sum = file.file_metadata->check_sum;
    const auto alg = sum.alg.member();
    // Only a regular file's digest is listed as a hash; that of a link remains available as the
    // "file:checksum" property.
    if (file.file_metadata->type == FileMetadataEntryTypeEnum::REGULAR_FILE && alg && !hash_alg(*alg).empty() &&
        is_hex_digest(sum.value))
      out.raw(",\"hashes\":[{").member("alg", hash_alg(*alg)).raw(",").member("content", sum.value).raw("}]");
  }
  Properties props(out);
  write_file_properties(file, props);
  props.close();
  out.raw(",\"evidence\":{\"occurrences\":[{").member("location", file.location.path).raw("}]}}");
}

void write_metadata(const KavrinEntity& document, Out& out) {
  // The converted time goes here, while the document's own text is kept as the "timestamp"
  // property below.
  out.raw("\"metadata\":{").member("timestamp", iso_timestamp(document.annotations.timestamp));
  out.raw(",\"tools\":{\"components\":[{\"type\":\"application\",")
      .member("name", document.descriptor.name)
      .raw(",")
      .member("version", document.descriptor.version)
      .raw("}]}");

  const NodeInfo& node = document.node_info;
  // An empty host name counts as missing: the address is tried next, then the fixed word "host",
  // so the name is never empty.
  std::string host_name = node.hostname.value_or("");
  if (host_name.empty()) host_name = node.host_ip.value_or("");
  if (host_name.empty()) host_name = "host";
  out.raw(",\"component\":{\"type\":\"device\",")
      .member("bom-ref", CYCLONEDX_HOST_REF)
      .raw(",")
      .member("name", host_name);
  // Belongs to the host component and has to be closed before that object ends. The second
  // Properties below opens a separate array on the metadata object itself.
  Properties host(out);
  host.add("arch", node.arch.text());
  host.add("osName", node.os_name.text());
  if (node.hostname) host.add("hostname", *node.hostname);
  if (node.host_ip) host.add("hostIp", *node.host_ip);
  host.close();
  out.raw("}");

  const Annotations& a = document.annotations;
  Properties props(out);
  if (a.command) props.add("command", a.command->text());
  if (a.config_file_path) props.add("configFilePath", *a.config_file_path);
  if (a.output_path) props.add("outputPath", *a.output_path);
  if (a.template_path) props.add("templatePath", *a.template_path);
  if (a.timestamp) props.add("timestamp", *a.timestamp);
  if (a.exception_info && !a.exception_info->empty()) props.add("exceptionInfo", *a.exception_info);
  for (const auto& root : document.roots) props.add("root", root.path);
  props.add("schema:url", document.schema.url);
  props.add("schema:version", document.schema.version);
  props.close();
  out.raw("}");
}

void write_dependencies(const std::vector<std::string>& refs, const Index& index,
                        const std::vector<std::string>& top_level, Out& out) {
  // The host is the root of the graph, and its entry lists everything that no other component
  // holds.
  out.raw(",\n\"dependencies\":[\n{").member("ref", CYCLONEDX_HOST_REF).raw(",\"dependsOn\":[");
  for (std::size_t i = 0; i < top_level.size(); ++i) {
    if (i) out.raw(",");
    out.str(top_level[i]);
    // This one list can name a large part of the document, so it is flushed from within.
    out.maybe_flush();
  }
  out.raw("]}");
  // Every component has its entry, an empty one when it holds nothing: the
  // format reads a missing entry as unknown dependencies.
  for (const std::string& ref : refs) {
    // children is keyed by original ids. A numbered repeat such as "x:2" or a "file:" reference is
    // normally not found and gets an empty list; what x holds is listed under its first record.
    auto it = index.children.find(ref);
    out.raw(",\n{").member("ref", ref).raw(",\"dependsOn\":[");
    if (it != index.children.end())
      for (std::size_t i = 0; i < it->second.size(); ++i) {
        if (i) out.raw(",");
        out.str(it->second[i]);
      }
    out.raw("]}");
    out.maybe_flush();
  }
  out.raw("\n]");
}

}  // namespace

std::string os_package_purl(const Component& component, std::string_view distribution) {
  const auto* pkg = std::get_if<OsPkg>(&component.metadata);
  if (pkg == nullptr) return {};
  const bool deb =
      component.type == ComponentTypeEnum::DEB || component.metadata_type == ComponentMetadataTypeEnum::OS_ENV_PKG_DEB;
  const bool rpm =
      component.type == ComponentTypeEnum::RPM || component.metadata_type == ComponentMetadataTypeEnum::OS_ENV_PKG_RPM;
  if (!deb && !rpm) return {};
  // Both types require the vendor: without a distribution name the package
  // gets no URL rather than one no matcher can place.
  const std::string vendor = purl_vendor(distribution);
  if (vendor.empty()) return {};
  // Debian names are lower case by the type's rule; dpkg prints them so.
  const std::string name = deb ? lower(component.name) : component.name;
  // An RPM's epoch is a qualifier of its own; a Debian version keeps it.
  std::string version = pkg->version;
  std::string epoch;
  if (const std::size_t colon = version.find(':'); rpm && !deb && colon != std::string::npos && colon > 0 &&
                                                   std::all_of(version.begin(), version.begin() + colon, [](char c) {
                                                     return std::isdigit(static_cast<unsigned char>(c)) != 0;
                                                   })) {
    epoch = version.substr(0, colon);
    version.erase(0, colon + 1);
  }
  return make_purl(deb ? "deb" : "rpm", vendor, name, version,
                   {{"arch", package_arch(pkg->architecture, deb)},
                    {"distro", purl_distro(distribution)},
                    {"epoch", epoch}});
}

void write_cyclonedx(const KavrinEntity& document, const std::function<void(std::string_view)>& write,
                     const std::string& serial_number) {
  // Built before any output, since the first component already needs the finished evidence and
  // parent tables.
  const Index index(document);
  Out out(write);
  out.raw("{\"bomFormat\":\"CycloneDX\",\"specVersion\":\"1.6\",");
  out.member("serialNumber", serial_number.empty() ? new_serial_number() : serial_number);
  out.raw(",\"version\":1,\n");
  write_metadata(document, out);

  out.raw(",\n\"components\":[");
  std::unordered_map<std::string_view, int> seen;
  seen.reserve(document.artifacts.size());
  std::vector<std::string> refs;  // in component order
  refs.reserve(document.artifacts.size());
  std::vector<std::string> top_level;  // held by no other component
  bool first = true;
  for (const auto& component : document.artifacts) {
    // bom-refs must be unique: a repeated id is numbered and keeps the
    // original as a property.
    const int count = seen[component.id]++;
    // Three artifacts with the id "x" become "x", "x:2" and "x:3".
    std::string bom_ref = count == 0 ? component.id : component.id + ":" + std::to_string(count + 1);
    out.raw(first ? "\n" : ",\n");
    first = false;
    write_component(component, bom_ref, index, out);
    out.maybe_flush();
    // A component without an id is written, but with no reference to point at it cannot enter the
    // graph.
    if (bom_ref.empty()) continue;
    // The graph leads to the first of repeated ids only.
    if (count > 0 || !index.has_known_parent(component.id)) top_level.push_back(bom_ref);
    // Moved last, after top_level has taken its copy.
    refs.push_back(std::move(bom_ref));
  }
  // Marks where the file references begin in refs, so that the loop further down can add just
  // those to top_level.
  const std::size_t artifact_refs = refs.size();
  std::unordered_set<std::string_view> written_files;
  for (const auto& file : document.files) {
    // Skips files already shown as evidence of an artifact, and later records of an id already
    // written, which would repeat a bom-ref.
    if (index.referenced_files.count(file.location.id) || !written_files.insert(file.location.id).second) continue;
    out.raw(first ? "\n" : ",\n");
    first = false;
    write_file_component(file, out);
    out.maybe_flush();
    refs.push_back("file:" + file.location.id);
  }
  // The file components are held by nothing either.
  for (std::size_t i = artifact_refs; i < refs.size(); ++i) top_level.push_back(refs[i]);
  out.raw("\n]");
  write_dependencies(refs, index, top_level, out);
  out.raw("}\n");
  // Hands out the rest that stayed below the threshold; without it the end of the document would
  // be missing.
  out.flush();
}

CycloneDxGenerator::CycloneDxGenerator(std::string output_path, std::string report_time,
                                       const KavrinEntity& report_data)
    : ReportGenerator(std::move(output_path), std::move(report_time)), report_data(report_data) {}

void CycloneDxGenerator::generate_func() {
  const std::string path = (std::filesystem::path(output_path) / "sbom.cdx.json").string();
  // O_NOFOLLOW: a link planted in a report folder that already existed must
  // not make us truncate the file it points to.
  ReportFile file(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  // The lambda becomes a temporary std::function that lives until this call returns, which is as
  // long as the writer inside keeps its reference to it.
  write_cyclonedx(report_data, [&](std::string_view piece) { file.write(piece); });
  // Closed before the message below reports the file as created.
  file.close();

  if (CommandLine::check_multi_node())
    LoggerGenerator::info("CycloneDX file is created successfully. The file is located in " + path + ".",
                          LoggerGenerator::LOG_FILE, true);
}

}  // namespace kavrin
