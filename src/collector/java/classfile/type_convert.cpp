#include "collector/java/classfile/type_convert.h"

#include <algorithm>

#include "collector/java/classfile/class_file_unpacker.h"

namespace kavrin {

namespace {

std::string_view base_type_name(char letter) {
  switch (letter) {
    case 'V': return "void";
    case 'Z': return "boolean";
    case 'C': return "char";
    case 'B': return "byte";
    case 'S': return "short";
    case 'I': return "int";
    case 'J': return "long";
    case 'D': return "double";
    case 'F': return "float";
    default: return {};
  }
}

[[noreturn]] void bad_descriptor(std::string_view why, std::string_view sequence) {
  throw ClassFileError(std::string(why) + " in descriptor \"" + std::string(sequence) + "\"");
}

// Length of the one descriptor at the front that is not an array.
std::size_t element_length(std::string_view s, std::string_view whole) {
  if (s.empty()) bad_descriptor("missing element type", whole);
  const char c = s.front();
  if (!base_type_name(c).empty()) return 1;
  if (c == 'L' || c == '(') {
    const std::size_t end = s.find(c == 'L' ? ';' : ')');
    if (end == std::string_view::npos) bad_descriptor(std::string("unterminated '") + c + "'", whole);
    return end + 1;
  }
  bad_descriptor(std::string("unexpected character '") + c + "'", whole);
}

}  // namespace

std::string TypeConvert::convert_class_name(std::string_view internal_name) {
  std::string out(internal_name);
  std::replace(out.begin(), out.end(), '/', '.');
  return out;
}

std::string TypeConvert::convert_type(std::string_view descriptor) {
  // Arrays are counted rather than recursed into, whatever their depth.
  const std::size_t dims = std::min(descriptor.find_first_not_of('['), descriptor.size());
  const std::string_view element = descriptor.substr(dims);
  std::string name;
  if (!element.empty()) {
    if (const auto base = base_type_name(element.front()); !base.empty())
      name = base;
    else if (element.front() == 'L')
      name = convert_class_name(element.substr(1, element.size() >= 2 ? element.size() - 2 : 0));
  }
  if (dims > 0) {
    name.reserve(name.size() + 2 * dims);
    for (std::size_t k = 0; k < dims; ++k) name += "[]";
  }
  return name;
}

namespace {

// whole: the text named in errors.
std::pair<std::string_view, std::string_view> split_front(std::string_view sequence, std::string_view whole) {
  const std::size_t dims = std::min(sequence.find_first_not_of('['), sequence.size());
  const std::size_t length = dims + element_length(sequence.substr(dims), whole);
  return {sequence.substr(0, length), sequence.substr(length)};
}

}  // namespace

std::pair<std::string_view, std::string_view> TypeConvert::split_one(std::string_view sequence) {
  return split_front(sequence, sequence);
}

std::vector<std::string> TypeConvert::split_descriptors(std::string_view sequence) {
  const std::string_view whole = sequence;
  std::vector<std::string> out;
  while (!sequence.empty()) {
    auto [one, rest] = split_front(sequence, whole);
    out.emplace_back(one);
    sequence = rest;
  }
  return out;
}

std::vector<std::string> TypeConvert::convert_types(std::string_view sequence) {
  std::vector<std::string> out;
  for (const auto& d : split_descriptors(sequence)) out.push_back(convert_type(d));
  return out;
}

}  // namespace kavrin
