#include "report/html_generator.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <initializer_list>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/install_facts.h"
#include "base/regex.h"
#include "collector/util/file_util.h"
#include "format/kavrin_json/exception_infos.h"
#include "format/kavrin_json/json_writer.h"
#include "log/logger_generator.h"
#include "options/command_line.h"
#include "report/report_file.h"
#include "report/tree_generator.h"

namespace kavrin {

using nlohmann::ordered_json;

namespace {

constexpr std::string_view PLACEHOLDER = "%kavrinData%";
constexpr std::string_view TEMPLATE_NAME = "kavrinReportTemplate.html";
constexpr std::string_view COUNT_DESC =
    "统计计入全部成分，表中逐一列出；超过5层的成分显示在其上层成分之下，带（*）标记";

std::optional<std::filesystem::path>& template_folder_override() {
  static std::optional<std::filesystem::path> folder;
  return folder;
}

const ordered_json NULL_JSON;

const ordered_json& field(const ordered_json& object, std::string_view key) {
  if (!object.is_object()) return NULL_JSON;
  const auto it = object.find(key);
  return it == object.end() ? NULL_JSON : *it;
}

std::string text_of(const ordered_json& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

struct CategoryShown {
  std::string_view category;
  std::string_view name;
};
constexpr std::array<CategoryShown, 7> CATEGORIES{{{"APP_JAVA", "Java 应用"},
                                                   {"RUNTIME_JAVA", "Java 运行环境"},
                                                   {"MIDDLEWARE", "中间件"},
                                                   {"DATABASE", "数据库"},
                                                   {"NATIVE_BINARY", "原生二进制"},
                                                   {"OS", "OS"},
                                                   {"HARDWARE", "硬件"}}};
constexpr std::array<std::string_view, 3> MIXED{"APP_JAVA", "RUNTIME_JAVA", "MIDDLEWARE"};

struct OsGroup {
  std::string_view metadata_type;
  std::string_view name;  // of its group row; the kernel has none
};
constexpr std::array<OsGroup, 4> OS_GROUPS{{{"OS_ENV_KERNEL", ""},
                                            {"OS_ENV_KERNEL_MODULE", "kernel_module"},
                                            {"OS_ENV_PKG_RPM", "rpm"},
                                            {"OS_ENV_PKG_DEB", "deb"}}};

// The groups of the native binaries, by who owns them; the page translates
// these names. Ecosystem packages of every language share one group.
struct OwnerGroup {
  std::string_view name;
  std::initializer_list<std::string_view> kinds;
};
const std::array<OwnerGroup, 6> OWNER_GROUPS{{{"操作系统软件包", {"package"}},
                                              {"Java 运行环境", {"runtime"}},
                                              {"中间件与数据库安装", {"installation"}},
                                              {"语言生态包", {"python", "node", "ruby", "perl", "php", "lua"}},
                                              {"应用目录", {"application"}},
                                              {"其他", {}}}};

std::size_t owner_group_of(std::string_view kind) {
  for (std::size_t g = 0; g + 1 < OWNER_GROUPS.size(); ++g)
    for (const std::string_view k : OWNER_GROUPS[g].kinds)
      if (k == kind) return g;
  return OWNER_GROUPS.size() - 1;
}

// Worst first: incompatible, to be confirmed, after replacement, compatible,
// then a record without one of the four.
int severity(std::string_view compatibility) {
  if (compatibility == "不兼容") return 0;
  if (compatibility == "待确认") return 1;
  if (compatibility == "可兼容") return 2;
  if (compatibility == "已兼容") return 3;
  return 4;
}

// Which evidence files may give a row of the key (a category, or an OS
// metadata type) its path, link and size.
bool file_type_admits(std::string_view file_type, std::string_view key) {
  // A native binary's evidence is its own file, whatever its kind.
  if (key == "NATIVE_BINARY") return true;
  if (file_type == "BINARY")
    return key == "MIDDLEWARE" || key == "RUNTIME_JAVA" || key == "DATABASE" || key == "OS_ENV_KERNEL" ||
           key == "OS_ENV_KERNEL_MODULE" || key == "OS_ENV_PKG_RPM" || key == "OS_ENV_PKG_DEB";
  if (file_type == "ARCHIVE")
    return key == "APP_JAVA" || key == "MIDDLEWARE" || key == "RUNTIME_JAVA" || key == "DATABASE";
  if (file_type == "DIRECTORY") return key == "APP_JAVA";
  return false;
}

ordered_json labelled(std::string_view label, ordered_json value = "") {
  ordered_json object = ordered_json::object();
  object["label"] = label;
  object["value"] = std::move(value);
  return object;
}

ordered_json labelled_tip(std::string_view label, ordered_json value, std::string_view tip) {
  ordered_json object = labelled(label, std::move(value));
  object["tip"] = tip;
  return object;
}

// "%Y-%m-%d %H:%M:%S" in local time of a decimal seconds text; empty text
// when there is no such number.
std::string local_time_text(const std::string& timestamp) {
  double seconds = 0;
  const char* end = timestamp.data() + timestamp.size();
  const auto [ptr, ec] = std::from_chars(timestamp.data(), end, seconds);
  if (ec != std::errc() || ptr != end || !std::isfinite(seconds)) return "";
  const auto whole = static_cast<std::time_t>(std::floor(seconds));
  std::tm local{};
  if (::localtime_r(&whole, &local) == nullptr) return "";
  char buffer[64];
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(buffer, n);
}

const Regex& os_name_regex() {
  static const Regex regex("REHL|CentOS|Ubuntu|Kylin|openEuler|RED HAT LINUX|Red Hat Enterprise Linux|UOS|UnionTech OS",
                           Regex::IGNORECASE);
  return regex;
}

// The working lists of one report: artifacts and relations by category, the
// evidence files by id, and the rows made from them.
class ReportBuilder {
 public:
  explicit ReportBuilder(const ordered_json& data) : data_(data) {}

  ordered_json build(const std::string& command_line, const HtmlPathInfo& path_info) {
    group();
    FlatRows flat;
    std::size_t index = 0;
    for (const CategoryShown& shown : CATEGORIES) {
      if (artifacts_[std::string(shown.category)].empty()) continue;
      add_category(shown, index++, flat);
    }
    return report_object(std::move(flat.rows), command_line, path_info);
  }

 private:
  void group() {
    const ordered_json& files = field(data_, "files");
    if (files.is_array())
      for (std::size_t i = 0; i < files.size(); ++i)
        files_by_id_[text_of(field(field(files[i], "location"), "id"))].push_back(i);
    const ordered_json& relationships = field(data_, "artifact_relationships");
    if (relationships.is_array())
      for (const ordered_json& relationship : relationships) {
        const std::string parent = text_of(field(relationship, "parent_id"));
        const std::string child = text_of(field(relationship, "child_id"));
        if (field(relationship, "type") != "EVIDENT_BY")
          relations_[text_of(field(relationship, "category"))].push_back({parent, child});
        child_map_[parent].push_back(child);
      }
    const ordered_json& artifacts = field(data_, "artifacts");
    if (!artifacts.is_array()) return;
    // A file shown as a Java native library is not shown, nor counted, again
    // as a native binary.
    std::unordered_set<std::string> java_libraries;
    for (const ordered_json& artifact : artifacts)
      if (field(artifact, "metadata_type") == "JAVA_SO_FILE")
        for (const std::string& path : evidence_paths(artifact)) java_libraries.insert(path);
    for (const ordered_json& artifact : artifacts) {
      const std::string category = text_of(field(artifact, "category"));
      if (category == "NATIVE_BINARY" && !java_libraries.empty()) {
        const std::vector<std::string> paths = evidence_paths(artifact);
        if (std::any_of(paths.begin(), paths.end(), [&](const std::string& p) { return java_libraries.contains(p); }))
          continue;
      }
      ++artifact_count_;
      artifacts_[category].push_back(&artifact);
      const std::string compatibility = text_of(field(field(artifact, "metadata"), "compatibility"));
      if (compatibility == "已兼容") ++fully_compatible_;
      else if (compatibility == "可兼容") ++compatible_replacement_;
      else if (compatibility == "不兼容") ++incompatible_;
      else if (compatibility == "待确认") ++to_be_confirmed_;
    }
  }

  // The paths of the files an artifact's relations lead to.
  std::vector<std::string> evidence_paths(const ordered_json& artifact) const {
    std::vector<std::string> paths;
    const auto children = child_map_.find(text_of(field(artifact, "id")));
    if (children == child_map_.end()) return paths;
    const ordered_json& files = field(data_, "files");
    for (const std::string& child : children->second) {
      const auto found = files_by_id_.find(child);
      if (found == files_by_id_.end()) continue;
      for (const std::size_t i : found->second) paths.push_back(text_of(field(field(files[i], "location"), "path")));
    }
    return paths;
  }

  static ordered_json component_row(const ordered_json& artifact, std::string path, const ordered_json& size,
                                    const ordered_json& link) {
    const ordered_json& metadata = field(artifact, "metadata");
    ordered_json row = ordered_json::object();
    row["id"] = field(artifact, "id");
    row["name"] = field(artifact, "name");
    row["version"] = field(metadata, "version");
    row["count"] = field(metadata, "number");
    if (!size.is_null()) row["size"] = size;
    row["architecture"] = field(metadata, "architecture");
    row["factory"] = field(metadata, "supplier");
    row["type"] = field(metadata, "type");
    row["checkout_path"] = std::move(path);
    const ordered_json& native = field(metadata, "native_method_path");
    row["native_function_storage_path"] = native.is_null() ? ordered_json("") : native;
    row["compatibility"] = field(metadata, "compatibility");
    // Why the verdict is what it is, shown with the verdict.
    if (const ordered_json& reason = field(metadata, "reason"); reason.is_string()) row["compatibility_reason"] = reason;
    row["category"] = field(artifact, "category");
    if (!link.is_null()) row["soft_link"] = link;
    row["file_type"] = field(artifact, "found_by");
    return row;
  }

  std::vector<ordered_json> component_rows(std::string_view key, const std::vector<const ordered_json*>& artifacts) {
    std::vector<ordered_json> rows;
    const ordered_json& files = field(data_, "files");
    for (const ordered_json* artifact : artifacts) {
      if (key == "HARDWARE") {
        rows.push_back(component_row(*artifact, "", field(field(*artifact, "metadata"), "size"), ""));
        continue;
      }
      const auto children = child_map_.find(text_of(field(*artifact, "id")));
      if (children == child_map_.end()) {
        if (field(*artifact, "category") == "OS" || key == "NATIVE_BINARY")
          rows.push_back(component_row(*artifact, "", NULL_JSON, ""));
        continue;
      }
      // The last admitted evidence file in the files' own order.
      std::optional<std::size_t> last;
      for (const std::string& child : children->second) {
        const auto found = files_by_id_.find(child);
        if (found == files_by_id_.end()) continue;
        for (const std::size_t i : found->second)
          if ((!last || i > *last) && file_type_admits(text_of(field(files[i], "type")), key)) last = i;
      }
      if (!last) {
        rows.push_back(component_row(*artifact, "", NULL_JSON, NULL_JSON));
        continue;
      }
      const ordered_json& file = files[*last];
      const ordered_json& file_metadata = field(file, "file_metadata");
      const std::string metadata_type = text_of(field(*artifact, "metadata_type"));
      const bool package = field(*artifact, "category") == "OS" &&
                           (metadata_type == "OS_ENV_PKG_RPM" || metadata_type == "OS_ENV_PKG_DEB");
      const ordered_json& size = package ? field(field(*artifact, "metadata"), "size") : field(file_metadata, "size");
      rows.push_back(component_row(*artifact, text_of(field(field(file, "location"), "path")), size,
                                   field(file_metadata, "link_destination")));
    }
    return rows;
  }

  const std::vector<ordered_json>& rows_of(std::string_view category) {
    const std::string key(category);
    auto it = rows_cache_.find(key);
    if (it == rows_cache_.end()) it = rows_cache_.emplace(key, component_rows(category, artifacts_[key])).first;
    return it->second;
  }

  static ordered_json category_node(std::string_view name, ordered_json count, std::vector<ordered_json> children) {
    ordered_json node = ordered_json::object();
    node["id"] = "";
    node["name"] = name;
    node["count"] = std::move(count);
    const bool has_child = !children.empty();
    node["children"] = ordered_json(std::move(children));
    node["hasChild"] = has_child;
    return node;
  }

  std::vector<ordered_json> mixed_trees(std::string_view category) {
    std::vector<TreeRelation> relations = relations_[std::string(category)];
    std::vector<ordered_json> rows = rows_of(category);
    for (const std::string_view other : MIXED) {
      if (other == category) continue;
      const auto& other_relations = relations_[std::string(other)];
      relations.insert(relations.end(), other_relations.begin(), other_relations.end());
      const auto& other_rows = rows_of(other);
      rows.insert(rows.end(), other_rows.begin(), other_rows.end());
    }
    std::vector<ordered_json> trees = TreeGenerator(std::move(relations), std::move(rows)).build_tree(category);
    // A scanned folder shows how many units lie below it.
    for (ordered_json& tree : trees)
      if (field(tree, "file_type") == "directory") {
        const std::int64_t total = sum_descendant_counts(tree);
        tree["count"] = total;
        java_app_total_ += total;
      }
    return trees;
  }

  std::vector<ordered_json> os_children() {
    std::vector<ordered_json> children;
    const std::vector<TreeRelation>& relations = relations_["OS"];
    for (const OsGroup& group : OS_GROUPS) {
      std::vector<const ordered_json*> members;
      std::int64_t count = 0;
      for (const ordered_json* artifact : artifacts_["OS"])
        if (field(*artifact, "metadata_type") == std::string(group.metadata_type)) {
          members.push_back(artifact);
          const ordered_json& number = field(field(*artifact, "metadata"), "number");
          if (number.is_number_integer()) count += number.get<std::int64_t>();
        }
      if (members.empty()) continue;
      std::vector<ordered_json> trees =
          TreeGenerator(relations, component_rows(group.metadata_type, members)).build_tree();
      if (group.name.empty()) {
        for (ordered_json& tree : trees) children.push_back(std::move(tree));
        continue;
      }
      ordered_json node = ordered_json::object();
      node["id"] = "";
      node["name"] = group.name;
      node["count"] = count;
      node["category"] = "OS";
      const bool has_child = !trees.empty();
      node["children"] = ordered_json(std::move(trees));
      node["hasChild"] = has_child;
      children.push_back(std::move(node));
    }
    return children;
  }

  static std::int64_t count_of(const ordered_json& node) {
    const ordered_json& count = field(node, "count");
    return count.is_number_integer() ? count.get<std::int64_t>() : 0;
  }

  static ordered_json group_node(std::string_view name, std::int64_t count, std::vector<ordered_json> children) {
    ordered_json node = ordered_json::object();
    node["id"] = "";
    node["name"] = name;
    node["count"] = count;
    node["category"] = "NATIVE_BINARY";
    const bool has_child = !children.empty();
    node["children"] = ordered_json(std::move(children));
    node["hasChild"] = has_child;
    return node;
  }

  // The native binaries under their owners (an OS package, a runtime, an
  // installation, an ecosystem package, an application folder), the owners
  // under their kind; blockers first at every level: what is incompatible,
  // then what is to be confirmed.
  std::vector<ordered_json> native_children() {
    struct Owner {
      std::string name;
      std::string version;
      std::string kind;
      std::vector<std::size_t> members;
      int worst = 5;
    };
    struct Group {
      std::size_t index;
      std::vector<Owner> owners;
      std::unordered_map<std::string, std::size_t> owner_at;
      int worst = 5;
    };
    const std::vector<const ordered_json*>& artifacts = artifacts_["NATIVE_BINARY"];
    const std::vector<ordered_json>& rows = rows_of("NATIVE_BINARY");
    std::vector<Group> groups(OWNER_GROUPS.size());
    for (std::size_t g = 0; g < groups.size(); ++g) groups[g].index = g;
    std::vector<int> row_severity(rows.size());
    std::vector<std::string> row_path(rows.size());
    for (std::size_t i = 0; i < rows.size() && i < artifacts.size(); ++i) {
      const ordered_json& metadata = field(*artifacts[i], "metadata");
      const std::string kind = text_of(field(metadata, "owner_kind"));
      Owner key{text_of(field(metadata, "owner")), text_of(field(metadata, "owner_version")), kind, {}, 5};
      Group& group = groups[owner_group_of(kind)];
      // Two releases, or two ecosystems, of one name are two owners.
      const std::string id = kind + '\0' + key.name + '\0' + key.version;
      auto [at, added] = group.owner_at.try_emplace(id, group.owners.size());
      if (added) group.owners.push_back(std::move(key));
      Owner& owner = group.owners[at->second];
      row_severity[i] = severity(text_of(field(rows[i], "compatibility")));
      row_path[i] = text_of(field(rows[i], "checkout_path"));
      owner.members.push_back(i);
      owner.worst = std::min(owner.worst, row_severity[i]);
      group.worst = std::min(group.worst, row_severity[i]);
    }
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.worst < b.worst; });

    std::vector<ordered_json> children;
    for (Group& group : groups) {
      if (group.owners.empty()) continue;
      std::stable_sort(group.owners.begin(), group.owners.end(), [](const Owner& a, const Owner& b) {
        return std::tie(a.worst, a.name, a.version) < std::tie(b.worst, b.name, b.version);
      });
      std::vector<ordered_json> owner_nodes;
      std::int64_t group_count = 0;
      for (Owner& owner : group.owners) {
        std::stable_sort(owner.members.begin(), owner.members.end(), [&](std::size_t a, std::size_t b) {
          return std::tie(row_severity[a], row_path[a]) < std::tie(row_severity[b], row_path[b]);
        });
        std::vector<ordered_json> binaries;
        std::int64_t count = 0;
        for (const std::size_t i : owner.members) {
          ordered_json node = rows[i];
          node["children"] = ordered_json::array();
          node["hasChild"] = false;
          count += count_of(node);
          binaries.push_back(std::move(node));
        }
        ordered_json node = group_node(owner.name, count, std::move(binaries));
        node["version"] = owner.version;
        node["type"] = owner.kind;  // which ecosystem, in the group that holds them all
        owner_nodes.push_back(std::move(node));
        group_count += count;
      }
      children.push_back(group_node(OWNER_GROUPS[group.index].name, group_count, std::move(owner_nodes)));
    }
    return children;
  }

  void add_category(const CategoryShown& shown, std::size_t index, FlatRows& flat) {
    const std::string_view category = shown.category;
    const bool mixed = category == "APP_JAVA" || category == "RUNTIME_JAVA" || category == "MIDDLEWARE";
    ordered_json node;
    if (mixed) {
      node = category_node(shown.name, 0, mixed_trees(category));
    } else if (category == "OS") {
      node = category_node(shown.name, 0, os_children());
    } else if (category == "NATIVE_BINARY") {
      node = category_node(shown.name, 0, native_children());
    } else {
      const std::string key(category);
      std::vector<ordered_json> trees = TreeGenerator(relations_[key], rows_of(category)).build_tree();
      const auto tree_count = static_cast<std::int64_t>(trees.size());
      node = category_node(shown.name, category == "DATABASE" ? tree_count : 0, std::move(trees));
    }

    const std::size_t first = flat.rows.size();
    FlatTotals totals;
    TreeGenerator::flatten_json_tree(node, 0, std::to_string(index), std::nullopt, flat, totals);
    TreeGenerator::set_over_layer(flat, first);
    if (flat.rows.size() == first) return;
    ordered_json& row = flat.rows[first];

    if (mixed) {
      row["size"] = convert_size(totals.size);
      row["count"] = category == "APP_JAVA" ? java_app_total_ : totals.count;
    } else if (category == "DATABASE") {
      row["size"] = convert_size(totals.size);
    } else if (category == "NATIVE_BINARY") {
      std::int64_t count = 0;
      for (const ordered_json& child : node["children"]) count += count_of(child);
      row["count"] = count;
      row["size"] = convert_size(totals.size);
    } else if (category == "OS") {
      std::int64_t count = 0;
      for (const ordered_json& child : node["children"]) {
        const ordered_json& child_count = field(child, "count");
        if (child_count.is_number_integer()) count += child_count.get<std::int64_t>();
      }
      row["count"] = count;
      std::string os_version;
      for (std::size_t i = first; i < flat.rows.size(); ++i) {
        ordered_json& kernel = flat.rows[i];
        if (kernel["name"] != "kernel") continue;
        os_version = text_of(kernel["factory"]);
        const auto match = os_name_regex().search(os_version);
        kernel["factory"] = match ? match->group(0) : std::string();
        break;
      }
      row["version"] = os_version;
    } else if (category == "HARDWARE") {
      row["count"] = nullptr;
    }
  }

  ordered_json report_object(std::vector<ordered_json> rows, const std::string& command_line,
                             const HtmlPathInfo& path_info) const {
    const std::vector<ExceptionInfo> failures = ExceptionInfos::get_exception_infos();

    ordered_json component_field = ordered_json::object();
    component_field["file_name"] = "成分名";
    component_field["version"] = "版本";
    component_field["count"] = "数量";
    component_field["size"] = "大小";
    component_field["architecture"] = "架构";
    component_field["factory"] = "厂商";
    component_field["type"] = "类型";
    component_field["checkout_path"] = "源路径";
    component_field["native_function_storage_path"] = "Native函数存放路径";
    component_field["compatibility"] = "兼容性";
    component_field["soft_link"] = "软链路径";

    ordered_json fields = ordered_json::object();
    fields["file_counts"] = labelled("成分总数", artifact_count_);
    fields["fully_compatible"] = labelled_tip("已兼容", fully_compatible_, "已兼容目标硬件平台");
    fields["compatible_replace"] = labelled_tip("可兼容", compatible_replacement_, "可兼容目标硬件平台");
    fields["not_compatible"] = labelled_tip("不兼容", incompatible_, "不兼容目标硬件平台");
    fields["not_compatible_review"] = labelled_tip("待确认", to_be_confirmed_, "需要用户自行判断是否兼容目标硬件平台");

    ordered_json message = ordered_json::object();
    message["title"] = "系统成分扫描报告";
    message["component_title"] = "系统成分";
    message["component_desc"] = "（*）代表超过5层的Java依赖搜索完整链路";
    message["no_data"] = "无数据";
    message["component_field"] = std::move(component_field);
    message["scan_result_statistics"] = "扫描结果统计";
    message["unit_pcs"] = "个";
    message["scan_result_fields"] = std::move(fields);
    // What the statistics count is what the table shows, however deep.
    message["count_desc"] = COUNT_DESC;

    std::string scanned;
    for (const std::string& path : path_info.scan_path) {
      if (!scanned.empty()) scanned += ", ";
      scanned += path;
    }
    ordered_json task_info = ordered_json::object();
    task_info["title"] = "任务信息";
    task_info["time"] = labelled("报告生成时间", local_time_text(text_of(field(field(data_, "annotations"), "timestamp"))));
    task_info["file_path"] = labelled("扫描文件存放路径", scanned);
    task_info["config_path"] = labelled("配置文件存放路径", path_info.config_path);
    task_info["soft_version"] = labelled("软件版本", text_of(field(field(data_, "schema"), "version")));
    task_info["command"] = labelled("命令行参数", command_line);

    ordered_json exception_info = ordered_json::object();
    ordered_json records = ordered_json::array();
    for (const ExceptionInfo& failure : failures) {
      ordered_json record = ordered_json::object();
      record["name"] = failure.name;
      record["description"] = failure.description;
      records.push_back(std::move(record));
    }
    const bool failed = !failures.empty();
    exception_info["scan_result"] = failed ? "Exception" : "Success";
    exception_info["scan_desc1"] =
        failed ? "系统成分扫描分析成功，其中存在部分异常情况，请前往“" : "系统成分扫描分析成功";
    exception_info["scan_desc2"] = failed ? "任务信息" : "";
    exception_info["scan_desc3"] = failed ? "”页签查看详情" : "";
    exception_info["exception_desc"] = labelled(
        "部分异常情况", failed ? "如下" + std::to_string(failures.size()) + "个文件存在异常：" : std::string("无"));
    ordered_json exception_fields = ordered_json::object();
    exception_fields["serial_number"] = "序号";
    exception_fields["file_name"] = "文件";
    exception_fields["exception_reason"] = "异常原因";
    exception_info["exception_fields"] = std::move(exception_fields);
    exception_info["exception_infos"] = std::move(records);

    ordered_json report = ordered_json::object();
    report["report_name"] = text_of(field(field(data_, "node_info"), "host_ip"));
    report["report_desc"] = "系统成分扫描";
    report["system_components"] = ordered_json(std::move(rows));
    report["message"] = std::move(message);
    report["task_info"] = std::move(task_info);
    report["exception_info"] = std::move(exception_info);
    // The data's texts stay Chinese; the page translates them when it starts in English.
    report["language"] = HtmlGenerator::page_language(std::getenv("LANG"));
    ordered_json root = ordered_json::object();
    root["html_report"] = std::move(report);
    return root;
  }

  const ordered_json& data_;
  std::unordered_map<std::string, std::vector<TreeRelation>> relations_;
  std::unordered_map<std::string, std::vector<std::string>> child_map_;
  std::unordered_map<std::string, std::vector<const ordered_json*>> artifacts_;
  std::unordered_map<std::string, std::vector<std::size_t>> files_by_id_;
  std::unordered_map<std::string, std::vector<ordered_json>> rows_cache_;
  std::int64_t artifact_count_ = 0;
  std::int64_t fully_compatible_ = 0;
  std::int64_t compatible_replacement_ = 0;
  std::int64_t incompatible_ = 0;
  std::int64_t to_be_confirmed_ = 0;
  std::int64_t java_app_total_ = 0;
};

}  // namespace

HtmlGenerator::HtmlGenerator(std::string output_path, std::string command_line, HtmlPathInfo path_info,
                             std::string report_time, ordered_json report_data)
    : ReportGenerator(std::move(output_path), std::move(report_time)),
      command_line(std::move(command_line)),
      path_info(std::move(path_info)),
      report_data(std::move(report_data)) {}

std::string_view HtmlGenerator::page_language(const char* lang) {
  return lang != nullptr && std::string_view(lang).substr(0, 2) == "zh" ? "zh" : "en";
}

void HtmlGenerator::set_template_folder(std::optional<std::filesystem::path> folder) {
  template_folder_override() = std::move(folder);
}

std::filesystem::path HtmlGenerator::template_folder() {
  return template_folder_override().value_or(get_current_path() / "resources");
}

ordered_json HtmlGenerator::build_report_data() const {
  return ReportBuilder(report_data).build(command_line, path_info);
}

std::string HtmlGenerator::render(const std::string& template_text, const ordered_json& data) {
  const std::string dumped = dump_json(data, ASCII_LINE_JSON);
  // Outside strings the dumped text holds none of these, so escaping them
  // keeps the JSON the same value.
  std::string json;
  json.reserve(dumped.size());
  for (const char c : dumped) {
    if (c == '<') json += "\\u003c";
    else if (c == '>') json += "\\u003e";
    else if (c == '&') json += "\\u0026";
    else json += c;
  }
  std::string html;
  html.reserve(template_text.size() + json.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t found = template_text.find(PLACEHOLDER, pos);
    if (found == std::string::npos) break;
    html.append(template_text, pos, found - pos);
    html += json;
    pos = found + PLACEHOLDER.size();
  }
  html.append(template_text, pos, std::string::npos);
  return html;
}

void HtmlGenerator::generate_func() {
  LoggerGenerator::info("Start parsing intermediate JSON");
  const ordered_json data = build_report_data();
  LoggerGenerator::info("Intermediate JSON parsed successfully, start write html file");

  const std::string html = render(read_input_file((template_folder() / TEMPLATE_NAME).string()), data);

  const std::string html_file_path = (std::filesystem::path(output_path) / "sbom.html").string();
  // A report that cannot be written ends the run like any other output
  // failure: a run whose page is missing is no finished scan.
  // O_NOFOLLOW: a link planted in the report folder must not make us
  // truncate the file it points to.
  ReportFile file(html_file_path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  file.write(html);
  file.close();
  if (CommandLine::check_multi_node())
    LoggerGenerator::info("Html report is created successfully. The file is located in " + html_file_path + ".",
                          LoggerGenerator::LOG_FILE, true);
}

}  // namespace kavrin
