#pragma once
// The record base and its two serialisations. A record lists its fields in
// declaration order through visit_fields(v), calling v(name, field) for
// each; everything else is done here once for all records.
#include <concepts>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "format/kavrin_json/enums.h"
#include "format/kavrin_json/json_writer.h"

namespace kavrin {

// Base of every record of the document model.
struct Entity {};

template <class R>
concept EntityRecord = std::derived_from<R, Entity>;

// "artifact_relationships" -> "artifactRelationships", "v4addr" part -> "V4Addr".
std::string convert_underscore_to_camelcase(std::string_view name);

namespace detail {

// The key of a field, converted once per name.
const std::string& dict_key(const char* name, bool camel);

template <class T>
struct is_enum_text : std::false_type {};
template <class E>
struct is_enum_text<EnumText<E>> : std::true_type {};
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_variant : std::false_type {};
template <class... T>
struct is_variant<std::variant<T...>> : std::true_type {};

template <class R>
void fill_dict(const R& record, bool camel, nlohmann::ordered_json& out);

// The dictionary value of one field; false when it is absent.
template <class T>
bool to_value(const T& value, bool camel, nlohmann::ordered_json& out) {
  if constexpr (is_optional<T>::value) {
    return value.has_value() && to_value(*value, camel, out);
  } else if constexpr (is_vector<T>::value) {
    out = nlohmann::ordered_json::array();
    for (const auto& element : value) {
      nlohmann::ordered_json item;
      if (to_value(element, camel, item)) out.push_back(std::move(item));
    }
    return true;
  } else if constexpr (is_variant<T>::value) {
    return std::visit([&](const auto& alternative) { return to_value(alternative, camel, out); }, value);
  } else if constexpr (is_enum_text<T>::value) {
    out = value.text();
    return true;
  } else if constexpr (std::is_enum_v<T>) {
    out = std::string(enum_value(value));
    return true;
  } else if constexpr (std::derived_from<T, Entity>) {
    fill_dict(value, camel, out);
    return true;
  } else if constexpr (std::is_same_v<T, bool>) {
    out = value;
    return true;
  } else if constexpr (std::is_integral_v<T>) {
    out = static_cast<std::int64_t>(value);
    return true;
  } else {
    out = std::string(value);
    return true;
  }
}

template <class R>
void fill_dict(const R& record, bool camel, nlohmann::ordered_json& out) {
  out = nlohmann::ordered_json::object();
  auto& object = out.get_ref<nlohmann::ordered_json::object_t&>();
  record.visit_fields([&](const char* name, const auto& field) {
    nlohmann::ordered_json value;
    if (to_value(field, camel, value)) object.emplace_back(dict_key(name, camel), std::move(value));
  });
}

}  // namespace detail

// The record as a mapping: field names as declared, or camel-case keys;
// absent fields left out; enumeration members as their text values.
template <EntityRecord R>
nlohmann::ordered_json get_cls_dict(const R& record, bool convert_key_underscore_to_camelcase = false) {
  nlohmann::ordered_json out;
  detail::fill_dict(record, convert_key_underscore_to_camelcase, out);
  return out;
}

// The JSON text of the camel-case mapping, keys sorted: formatted with two
// blanks per level, or on one line.
template <EntityRecord R>
std::string get_json_str(const R& record, bool whether_to_format = true) {
  return dump_json(get_cls_dict(record, true), whether_to_format ? FORMATTED_JSON : COMPACT_JSON);
}

}  // namespace kavrin
