// Text values and member names of the model's enumerations.
#include "format/kavrin_json/enums.h"

#include <array>
#include <mutex>
#include <unordered_set>

namespace kavrin {

namespace {
constexpr std::array<std::string_view, 7> categoryEnum_names = {"APP_JAVA", "RUNTIME_JAVA", "MIDDLEWARE",   "DATABASE",
                                                                "HARDWARE", "OS",           "NATIVE_BINARY"};
constexpr std::array<std::string_view, 2> osNameEnum_values = {"Windows", "Linux"};
constexpr std::array<std::string_view, 2> osNameEnum_names = {"WINDOWS", "LINUX"};
constexpr std::array<std::string_view, 3> archEnum_values = {"x86", "x86_64", "aarch64"};
constexpr std::array<std::string_view, 3> archEnum_names = {"X86", "X86_64", "AARCH64"};
constexpr std::array<std::string_view, 2> commandEnum_values = {"stmt", "sbom"};
constexpr std::array<std::string_view, 2> commandEnum_names = {"STMT", "SBOM"};
constexpr std::array<std::string_view, 4> relationshipTypeEnum_names = {"CONTAINS", "DEPENDENCY_OF", "EVIDENT_BY",
                                                                        "CONTAINED_BY"};
constexpr std::array<std::string_view, 4> fileTypeEnum_names = {"DIRECTORY", "BINARY", "ARCHIVE", "OTHER"};
constexpr std::array<std::string_view, 7> fileMetadataEntryTypeEnum_values = {"-", "d", "b", "c", "p", "l", "s"};
constexpr std::array<std::string_view, 7> fileMetadataEntryTypeEnum_names = {
    "REGULAR_FILE", "DIRECTORY",     "BLOCK_DEVICE_FILE", "CHARACTER_DEVICE_FILE",
    "NAMED_PIPE",   "SYMBOLIC_LINK", "LOCAL_SOCKET_FILE"};
constexpr std::array<std::string_view, 8> checkSumAlgorithmEnum_names = {
    "MD5", "SHA1", "SHA256", "SHA512", "SHA3_256", "SHA3_512", "SHA3_1024", "SHA3_2048"};
constexpr std::array<std::string_view, 5> componentMetadataElementArchitectureEnum_values = {"--", "架构无关", "x86",
                                                                                             "x86_64", "aarch64"};
constexpr std::array<std::string_view, 5> componentMetadataElementArchitectureEnum_names = {
    "UNKNOWN", "ARCHITECTURE_AGNOSTIC", "X86", "X86_64", "AARCH64"};
constexpr std::array<std::string_view, 4> componentMetadataElementTypeEnum_values = {"--", "自有", "开源", "商业"};
constexpr std::array<std::string_view, 4> componentMetadataElementTypeEnum_names = {
    "UNKNOWN", "SELF_OWNED", "COMMUNITY", "COMMERCIAL_CORPORATION"};
constexpr std::array<std::string_view, 4> componentMetadataElementCompatibilityEnum_values = {"已兼容", "可兼容",
                                                                                              "待确认", "不兼容"};
constexpr std::array<std::string_view, 4> componentMetadataElementCompatibilityEnum_names = {
    "FULLY_COMPATIBLE", "COMPATIBLE_REPLACEMENT", "COMPATIBLE_VALIDATE", "INCOMPATIBLE"};
constexpr std::array<std::string_view, 14> componentMetadataElementHardwareArchitectureEnum_values = {
    "--", "架构无关", "x86", "x86_64", "aarch64", "DDR3", "DDR4", "DDR5", "IDE", "STAT", "SCSI", "SAS", "FC", "SSD"};
constexpr std::array<std::string_view, 14> componentMetadataElementHardwareArchitectureEnum_names = {
    "UNKNOWN", "ARCHITECTURE_AGNOSTIC",
    "X86",     "X86_64",
    "AARCH64", "DDR3",
    "DDR4",    "DDR5",
    "IDE",     "STAT",
    "SCSI",    "SAS",
    "FC",      "SSD"};
constexpr std::array<std::string_view, 12> componentTypeEnum_names = {"UNKNOWN_PACKAGE",
                                                                      "JAVA_ARCHIVE",
                                                                      "JENKINS_PLUGIN",
                                                                      "BINARY",
                                                                      "LINUX_KERNEL",
                                                                      "LINUX_KERNEL_MODULE",
                                                                      "RPM",
                                                                      "DEB",
                                                                      "HARDWARE",
                                                                      "PROFILES",
                                                                      "PROFILE_DATA",
                                                                      "PROFILE_CONFIGURATION"};
constexpr std::array<std::string_view, 58> componentMetadataTypeEnum_names = {
    "JAVA_JAR",
    "JAVA_WAR",
    "JAVA_EAR",
    "JAVA_CLASS_FILE",
    "JAVA_SO_FILE",
    "JAVA_RUNTIME_BINARY",
    "JAVA_RUNTIME_BINARY_ORACLE",
    "JAVA_RUNTIME_BINARY_IBM",
    "JAVA_RUNTIME_BINARY_OPENJDK",
    "DATABASE_OTHER",
    "DATABASE_MYSQL",
    "DATABASE_ORACLE",
    "DATABASE_GAUSSDB",
    "DATABASE_OPENGAUSS",
    "DATABASE_DM",
    "DATABASE_REDIS",
    "DATABASE_MONGODB",
    "DATABASE_VASTBASE_G100",
    "DATABASE_POSTGRESQL",
    "MIDDLEWARE_MQ_OTHER",
    "MIDDLEWARE_MQ_TONGLINKQ",
    "MIDDLEWARE_MQ_KAFKA",
    "MIDDLEWARE_WEB_OTHER",
    "MIDDLEWARE_WEB_TOMCAT",
    "MIDDLEWARE_WEB_NGINX",
    "MIDDLEWARE_WEB_WEBLOGIC",
    "MIDDLEWARE_WEB_TONGWEB",
    "MIDDLEWARE_WEB_WEBSPHERE",
    "MIDDLEWARE_WEB_APUSIC_APPLICATION_SERVER",
    "HARDWARE_CPU",
    "HARDWARE_MEMORY",
    "HARDWARE_DISK",
    "OS_ENV_KERNEL",
    "OS_ENV_KERNEL_MODULE",
    "OS_ENV_PKG_RPM",
    "OS_ENV_PKG_DEB",
    "APP_JAVA_PROFILES",
    "DATABASE_OTHER_PROFILES",
    "DATABASE_MYSQL_PROFILES",
    "DATABASE_ORACLE_PROFILES",
    "DATABASE_GAUSSDB_PROFILES",
    "DATABASE_OPENGAUSS_PROFILES",
    "DATABASE_DM_PROFILES",
    "DATABASE_REDIS_PROFILES",
    "DATABASE_MONGODB_PROFILES",
    "DATABASE_VASTBASE_G100_PROFILES",
    "DATABASE_POSTGRESQL_PROFILES",
    "MIDDLEWARE_MQ_OTHER_PROFILES",
    "MIDDLEWARE_MQ_TONGLINKQ_PROFILES",
    "MIDDLEWARE_MQ_KAFKA_PROFILES",
    "MIDDLEWARE_WEB_OTHER_PROFILES",
    "MIDDLEWARE_WEB_TOMCAT_PROFILES",
    "MIDDLEWARE_WEB_NGINX_PROFILES",
    "MIDDLEWARE_WEB_WEBLOGIC_PROFILES",
    "MIDDLEWARE_WEB_TONGWEB_PROFILES",
    "MIDDLEWARE_WEB_WEBSPHERE_PROFILES",
    "MIDDLEWARE_WEB_APUSIC_APPLICATION_SERVER_PROFILES",
    "NATIVE_BINARY"};
}  // namespace

// Where the value is the member name, both come from one table.
template <>
std::span<const std::string_view> enum_values<CategoryEnum>() {
  return categoryEnum_names;
}
template <>
std::span<const std::string_view> enum_names<CategoryEnum>() {
  return categoryEnum_names;
}
template <>
std::span<const std::string_view> enum_values<OsNameEnum>() {
  return osNameEnum_values;
}
template <>
std::span<const std::string_view> enum_names<OsNameEnum>() {
  return osNameEnum_names;
}
template <>
std::span<const std::string_view> enum_values<ArchEnum>() {
  return archEnum_values;
}
template <>
std::span<const std::string_view> enum_names<ArchEnum>() {
  return archEnum_names;
}
template <>
std::span<const std::string_view> enum_values<CommandEnum>() {
  return commandEnum_values;
}
template <>
std::span<const std::string_view> enum_names<CommandEnum>() {
  return commandEnum_names;
}
template <>
std::span<const std::string_view> enum_values<RelationshipTypeEnum>() {
  return relationshipTypeEnum_names;
}
template <>
std::span<const std::string_view> enum_names<RelationshipTypeEnum>() {
  return relationshipTypeEnum_names;
}
template <>
std::span<const std::string_view> enum_values<FileTypeEnum>() {
  return fileTypeEnum_names;
}
template <>
std::span<const std::string_view> enum_names<FileTypeEnum>() {
  return fileTypeEnum_names;
}
template <>
std::span<const std::string_view> enum_values<FileMetadataEntryTypeEnum>() {
  return fileMetadataEntryTypeEnum_values;
}
template <>
std::span<const std::string_view> enum_names<FileMetadataEntryTypeEnum>() {
  return fileMetadataEntryTypeEnum_names;
}
template <>
std::span<const std::string_view> enum_values<CheckSumAlgorithmEnum>() {
  return checkSumAlgorithmEnum_names;
}
template <>
std::span<const std::string_view> enum_names<CheckSumAlgorithmEnum>() {
  return checkSumAlgorithmEnum_names;
}
template <>
std::span<const std::string_view> enum_values<ComponentMetadataElementArchitectureEnum>() {
  return componentMetadataElementArchitectureEnum_values;
}
template <>
std::span<const std::string_view> enum_names<ComponentMetadataElementArchitectureEnum>() {
  return componentMetadataElementArchitectureEnum_names;
}
template <>
std::span<const std::string_view> enum_values<ComponentMetadataElementTypeEnum>() {
  return componentMetadataElementTypeEnum_values;
}
template <>
std::span<const std::string_view> enum_names<ComponentMetadataElementTypeEnum>() {
  return componentMetadataElementTypeEnum_names;
}
template <>
std::span<const std::string_view> enum_values<ComponentMetadataElementCompatibilityEnum>() {
  return componentMetadataElementCompatibilityEnum_values;
}
template <>
std::span<const std::string_view> enum_names<ComponentMetadataElementCompatibilityEnum>() {
  return componentMetadataElementCompatibilityEnum_names;
}
template <>
std::span<const std::string_view> enum_values<ComponentMetadataElementHardwareArchitectureEnum>() {
  return componentMetadataElementHardwareArchitectureEnum_values;
}
template <>
std::span<const std::string_view> enum_names<ComponentMetadataElementHardwareArchitectureEnum>() {
  return componentMetadataElementHardwareArchitectureEnum_names;
}
template <>
std::span<const std::string_view> enum_values<ComponentTypeEnum>() {
  return componentTypeEnum_names;
}
template <>
std::span<const std::string_view> enum_names<ComponentTypeEnum>() {
  return componentTypeEnum_names;
}
template <>
std::span<const std::string_view> enum_values<ComponentMetadataTypeEnum>() {
  return componentMetadataTypeEnum_names;
}
template <>
std::span<const std::string_view> enum_names<ComponentMetadataTypeEnum>() {
  return componentMetadataTypeEnum_names;
}

namespace detail {

const std::string& stored_enum_text(std::string_view text) {
  // Plain texts in enumeration fields are few and repeat (the machine name
  // the host reports, say); node-based, so a stored text never moves.
  // Never destroyed, like the member texts.
  static auto* const texts = new std::unordered_set<std::string>;
  static auto* const guard = new std::mutex;
  const std::lock_guard<std::mutex> lock(*guard);
  return *texts->emplace(text).first;
}

}  // namespace detail

}  // namespace kavrin
