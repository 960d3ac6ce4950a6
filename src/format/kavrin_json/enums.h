#pragma once
// The enumerations of the document model. Each member has a text value,
// which is what the reports write.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kavrin {

enum class CategoryEnum { APP_JAVA, RUNTIME_JAVA, MIDDLEWARE, DATABASE, HARDWARE, OS, NATIVE_BINARY };
enum class OsNameEnum { WINDOWS, LINUX };
enum class ArchEnum { X86, X86_64, AARCH64 };
enum class CommandEnum { STMT, SBOM };
enum class RelationshipTypeEnum { CONTAINS, DEPENDENCY_OF, EVIDENT_BY, CONTAINED_BY };
enum class FileTypeEnum { DIRECTORY, BINARY, ARCHIVE, OTHER };
enum class FileMetadataEntryTypeEnum {
  REGULAR_FILE,
  DIRECTORY,
  BLOCK_DEVICE_FILE,
  CHARACTER_DEVICE_FILE,
  NAMED_PIPE,
  SYMBOLIC_LINK,
  LOCAL_SOCKET_FILE
};
enum class CheckSumAlgorithmEnum { MD5, SHA1, SHA256, SHA512, SHA3_256, SHA3_512, SHA3_1024, SHA3_2048 };

enum class ComponentMetadataElementArchitectureEnum { UNKNOWN, ARCHITECTURE_AGNOSTIC, X86, X86_64, AARCH64 };
enum class ComponentMetadataElementTypeEnum { UNKNOWN, SELF_OWNED, COMMUNITY, COMMERCIAL_CORPORATION };
enum class ComponentMetadataElementCompatibilityEnum {
  FULLY_COMPATIBLE,
  COMPATIBLE_REPLACEMENT,
  COMPATIBLE_VALIDATE,
  INCOMPATIBLE
};
enum class ComponentMetadataElementHardwareArchitectureEnum {
  UNKNOWN,
  ARCHITECTURE_AGNOSTIC,
  X86,
  X86_64,
  AARCH64,
  DDR3,
  DDR4,
  DDR5,
  IDE,
  STAT,
  SCSI,
  SAS,
  FC,
  SSD
};
enum class ComponentTypeEnum {
  UNKNOWN_PACKAGE,
  JAVA_ARCHIVE,
  JENKINS_PLUGIN,
  BINARY,
  LINUX_KERNEL,
  LINUX_KERNEL_MODULE,
  RPM,
  DEB,
  HARDWARE,
  PROFILES,
  PROFILE_DATA,
  PROFILE_CONFIGURATION
};
enum class ComponentMetadataTypeEnum {
  JAVA_JAR,
  JAVA_WAR,
  JAVA_EAR,
  JAVA_CLASS_FILE,
  JAVA_SO_FILE,
  JAVA_RUNTIME_BINARY,
  JAVA_RUNTIME_BINARY_ORACLE,
  JAVA_RUNTIME_BINARY_IBM,
  JAVA_RUNTIME_BINARY_OPENJDK,
  DATABASE_OTHER,
  DATABASE_MYSQL,
  DATABASE_ORACLE,
  DATABASE_GAUSSDB,
  DATABASE_OPENGAUSS,
  DATABASE_DM,
  DATABASE_REDIS,
  DATABASE_MONGODB,
  DATABASE_VASTBASE_G100,
  DATABASE_POSTGRESQL,
  MIDDLEWARE_MQ_OTHER,
  MIDDLEWARE_MQ_TONGLINKQ,
  MIDDLEWARE_MQ_KAFKA,
  MIDDLEWARE_WEB_OTHER,
  MIDDLEWARE_WEB_TOMCAT,
  MIDDLEWARE_WEB_NGINX,
  MIDDLEWARE_WEB_WEBLOGIC,
  MIDDLEWARE_WEB_TONGWEB,
  MIDDLEWARE_WEB_WEBSPHERE,
  MIDDLEWARE_WEB_APUSIC_APPLICATION_SERVER,
  HARDWARE_CPU,
  HARDWARE_MEMORY,
  HARDWARE_DISK,
  OS_ENV_KERNEL,
  OS_ENV_KERNEL_MODULE,
  OS_ENV_PKG_RPM,
  OS_ENV_PKG_DEB,
  APP_JAVA_PROFILES,
  DATABASE_OTHER_PROFILES,
  DATABASE_MYSQL_PROFILES,
  DATABASE_ORACLE_PROFILES,
  DATABASE_GAUSSDB_PROFILES,
  DATABASE_OPENGAUSS_PROFILES,
  DATABASE_DM_PROFILES,
  DATABASE_REDIS_PROFILES,
  DATABASE_MONGODB_PROFILES,
  DATABASE_VASTBASE_G100_PROFILES,
  DATABASE_POSTGRESQL_PROFILES,
  MIDDLEWARE_MQ_OTHER_PROFILES,
  MIDDLEWARE_MQ_TONGLINKQ_PROFILES,
  MIDDLEWARE_MQ_KAFKA_PROFILES,
  MIDDLEWARE_WEB_OTHER_PROFILES,
  MIDDLEWARE_WEB_TOMCAT_PROFILES,
  MIDDLEWARE_WEB_NGINX_PROFILES,
  MIDDLEWARE_WEB_WEBLOGIC_PROFILES,
  MIDDLEWARE_WEB_TONGWEB_PROFILES,
  MIDDLEWARE_WEB_WEBSPHERE_PROFILES,
  MIDDLEWARE_WEB_APUSIC_APPLICATION_SERVER_PROFILES,
  NATIVE_BINARY
};

// The text values and the member names of an enumeration, in declaration
// order (specialised for each enumeration above).
template <class E>
std::span<const std::string_view> enum_values();
template <class E>
std::span<const std::string_view> enum_names();

template <class E>
std::string_view enum_value(E member) {
  return enum_values<E>()[static_cast<std::size_t>(member)];
}
template <class E>
std::string_view enum_name(E member) {
  return enum_names<E>()[static_cast<std::size_t>(member)];
}
template <class E>
std::size_t enum_count() {
  return enum_values<E>().size();
}
// The member whose value (or name) the text is; nullopt for none.
template <class E>
std::optional<E> enum_from_value(std::string_view value) {
  auto values = enum_values<E>();
  for (std::size_t i = 0; i < values.size(); ++i)
    if (values[i] == value) return static_cast<E>(i);
  return std::nullopt;
}
template <class E>
std::optional<E> enum_from_name(std::string_view name) {
  auto names = enum_names<E>();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<E>(i);
  return std::nullopt;
}

namespace detail {

// A text stored in an enumeration field, kept for the whole run: the field
// is then one pointer, which matters with hundreds of thousands of records.
const std::string& stored_enum_text(std::string_view text);

}  // namespace detail

// An enumeration-typed field. Collectors may also store a plain text in it
// (the processor architecture, say), which is written as it stands.
template <class E>
class EnumText {
 public:
  EnumText() : EnumText(E{}) {}
  EnumText(E member) : text_(&member_text(member)) {}  // NOLINT: implicit by design
  EnumText(const std::string& text) : text_(&detail::stored_enum_text(text)) {}  // NOLINT
  EnumText(const char* text) : text_(&detail::stored_enum_text(text)) {}  // NOLINT

  const std::string& text() const { return *text_; }
  // The member whose value the text is, if any.
  std::optional<E> member() const { return enum_from_value<E>(*text_); }
  bool operator==(E member) const { return *text_ == enum_value(member); }
  bool operator==(const EnumText& other) const { return *text_ == *other.text_; }

 private:
  static const std::string& member_text(E member) {
    // Never destroyed, so a field of a static record stays valid to the end.
    static const std::string* const texts = [] {
      const auto values = enum_values<E>();
      auto* made = new std::string[values.size()];
      for (std::size_t i = 0; i < values.size(); ++i) made[i] = std::string(values[i]);
      return made;
    }();
    return texts[static_cast<std::size_t>(member)];
  }

  const std::string* text_;
};

}  // namespace kavrin
