#include "collector/java/classfile/java_member_info.h"

#include <array>
#include <utility>

#include "collector/java/classfile/type_convert.h"

namespace kavrin {

namespace {

constexpr std::array<std::pair<std::string_view, std::uint16_t>, 12> FLAG_WORDS = {{
    {"public", JavaMethodInfo::ACC_PUBLIC},
    {"private", JavaMethodInfo::ACC_PRIVATE},
    {"protected", JavaMethodInfo::ACC_PROTECTED},
    {"static", JavaMethodInfo::ACC_STATIC},
    {"final", JavaMethodInfo::ACC_FINAL},
    {"strict", JavaMethodInfo::ACC_STRICT},
    {"native", JavaMethodInfo::ACC_NATIVE},
    {"abstract", JavaMethodInfo::ACC_ABSTRACT},
    {"synthetic", JavaMethodInfo::ACC_SYNTHETIC},
    {"synchronized", JavaMethodInfo::ACC_SYNCHRONIZED},
    {"bridge", JavaMethodInfo::ACC_BRIDGE},
    {"varargs", JavaMethodInfo::ACC_VARARGS},
}};

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += sep;
    out += parts[k];
  }
  return out;
}

// The parenthesised parameter part and the return part of a method descriptor.
std::pair<std::string_view, std::string_view> method_parts(const std::string& descriptor) {
  return TypeConvert::split_one(descriptor);
}

}  // namespace

void JavaFieldInfo::unpack(ClassFileUnpacker& unpacker, std::shared_ptr<const ConstantPool> pool) {
  static const RecordLayout& HEAD = RecordLayout::get(">HHH");
  const auto head = unpacker.unpack_struct(HEAD);
  access_flags_ = static_cast<std::uint16_t>(head.u(0));
  name_index_ = static_cast<std::uint16_t>(head.u(1));
  descriptor_index_ = static_cast<std::uint16_t>(head.u(2));
  pool_ = std::move(pool);
  attributes_.unpack(unpacker, pool_);
}

std::vector<std::string> JavaMethodInfo::get_access_flags() const {
  std::vector<std::string> words;
  for (const auto& [word, bit] : FLAG_WORDS)
    if (has(bit)) words.emplace_back(word);
  return words;
}

std::string JavaMethodInfo::get_method_name() const { return pool_->deref_text(name_index_); }

std::string JavaMethodInfo::get_descriptor() const { return pool_->deref_text(descriptor_index_); }

std::string JavaMethodInfo::get_type_descriptor() const {
  const std::string descriptor = get_descriptor();
  return std::string(method_parts(descriptor).second);
}

std::vector<std::string> JavaMethodInfo::get_arg_type_descriptors() const {
  const std::string descriptor = get_descriptor();
  const std::string_view params = method_parts(descriptor).first;
  // The parameter part without its parentheses.
  const std::string_view inner = params.size() >= 2 ? params.substr(1, params.size() - 2) : std::string_view{};
  return TypeConvert::split_descriptors(inner);
}

std::vector<std::string> JavaMethodInfo::get_input_parameter_type() const {
  std::vector<std::string> names;
  for (const auto& d : get_arg_type_descriptors()) names.push_back(TypeConvert::convert_type(d));
  return names;
}

std::string JavaMethodInfo::get_output_parameter_type() const { return TypeConvert::convert_type(get_type_descriptor()); }

std::vector<std::string> JavaMethodInfo::get_exceptions() const {
  static const RecordLayout& U2 = RecordLayout::get(">H");
  std::vector<std::string> names;
  const std::string* body = get_attribute("Exceptions");
  if (body == nullptr) return names;
  MemoryStreamBuf buffer(*body);
  ClassFileUnpacker unpacker(buffer);
  const auto count = unpacker.unpack_struct(U2).u(0);
  if (count > body->size() / 2) throw ClassFileError("unpack file error");
  names.reserve(count);
  std::size_t total = 0;
  for (std::uint64_t k = 0; k < count; ++k) {
    names.push_back(pool_->deref_text(static_cast<std::size_t>(unpacker.unpack_struct(U2).u(0))));
    total += names.back().size();
    if (total > MAX_TEXT_BYTES) throw ClassFileError("exception names exceed " + std::to_string(MAX_TEXT_BYTES) + " bytes");
  }
  return names;
}

std::vector<std::string> JavaMethodInfo::get_exception_info() const {
  std::vector<std::string> names = get_exceptions();
  for (auto& n : names) n = TypeConvert::convert_class_name(n);
  return names;
}

std::string JavaMethodInfo::get_method_descriptor() const {
  return method_text(access_flags_, get_method_name(), get_descriptor(), get_exceptions());
}

std::string method_text(std::uint16_t access_flags, const std::string& name, const std::string& descriptor,
                        const std::vector<std::string>& exceptions) {
  std::vector<std::string> parts;
  std::vector<std::string> words;
  for (const auto& [word, bit] : FLAG_WORDS)
    if ((access_flags & bit) != 0) words.emplace_back(word);
  if (auto flags = join(words, " "); !flags.empty()) parts.push_back(std::move(flags));
  const auto [params, result] = method_parts(descriptor);
  if (name != "<init>") {
    if (auto output = TypeConvert::convert_type(result); !output.empty()) parts.push_back(std::move(output));
  }
  // The parameter part without its parentheses.
  const std::string_view inner = params.size() >= 2 ? params.substr(1, params.size() - 2) : std::string_view{};
  std::vector<std::string> inputs;
  for (const auto& d : TypeConvert::split_descriptors(inner)) inputs.push_back(TypeConvert::convert_type(d));
  parts.push_back(name + "(" + join(inputs, ",") + ")");
  if (!exceptions.empty()) {
    std::vector<std::string> shown;
    shown.reserve(exceptions.size());
    for (const auto& n : exceptions) shown.push_back(TypeConvert::convert_class_name(n));
    parts.push_back("throws " + join(shown, ","));
  }
  return join(parts, " ");
}

}  // namespace kavrin
