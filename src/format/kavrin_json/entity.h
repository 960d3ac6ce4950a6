#pragma once
// The record base and its two serialisations. A record lists its fields in
// declaration order through visit_fields(v), calling v(name, field) for
// each; everything else is done here once for all records.
#include <algorithm>
#include <array>
#include <concepts>
#include <functional>
#include <cstdint>
#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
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
struct is_list : std::false_type {};
template <class T>
struct is_list<std::vector<T>> : std::true_type {};
template <class T>
struct is_list<std::deque<T>> : std::true_type {};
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
  } else if constexpr (is_list<T>::value) {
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

namespace detail {

// Straight from the records to sorted JSON text, without building a tree:
// the document can hold hundreds of thousands of artifacts.
struct TextSink {
  std::string& out;
  int indent;  // -1: one line
  // When set, called with the text so far whenever it passes flush_at bytes;
  // it empties the buffer, so a large document never sits in memory whole.
  std::function<void(std::string&)> flush;
  std::size_t flush_at = std::size_t{1} << 20;

  void newline(int depth) {
    out += '\n';
    out.append(static_cast<std::size_t>(indent * depth), ' ');
  }
  void separator(bool first, int depth) {
    if (!first) out += indent < 0 ? ", " : ",";
    if (indent >= 0) newline(depth);
  }
};

inline constexpr std::size_t max_fields = 16;

// Per record type: its camel-case keys as JSON literals and the order in
// which the sorted text lists its fields; worked out once.
struct FieldTable {
  std::vector<std::string> quoted_keys;  // in declaration order
  std::vector<std::size_t> sorted;       // declaration indexes in key order
};

template <class R>
const FieldTable& field_table() {
  static const FieldTable table = [] {
    FieldTable t;
    std::vector<std::string> keys;
    R{}.visit_fields([&](const char* name, const auto&) {
      keys.push_back(convert_underscore_to_camelcase(name));
      std::string quoted;
      append_json_string(keys.back(), false, quoted);
      t.quoted_keys.push_back(quoted + ": ");
    });
    if (keys.size() > max_fields) throw std::logic_error("a record has more fields than the writer holds");
    for (std::size_t i = 0; i < keys.size(); ++i) t.sorted.push_back(i);
    std::stable_sort(t.sorted.begin(), t.sorted.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    return t;
  }();
  return table;
}

template <class T>
bool is_present(const T& value) {
  if constexpr (is_optional<T>::value) return value.has_value() && is_present(*value);
  else return true;
}

template <class R>
void write_record(const R& record, TextSink& sink, int depth);

template <class T>
void write_field(const T& value, TextSink& sink, int depth) {
  if constexpr (is_optional<T>::value) {
    write_field(*value, sink, depth);
  } else if constexpr (is_list<T>::value) {
    if (value.empty()) {
      sink.out += "[]";
      return;
    }
    sink.out += '[';
    bool first = true;
    for (const auto& element : value) {
      if (!is_present(element)) continue;
      sink.separator(first, depth + 1);
      first = false;
      write_field(element, sink, depth + 1);
    }
    if (sink.indent >= 0) sink.newline(depth);
    sink.out += ']';
  } else if constexpr (is_variant<T>::value) {
    std::visit([&](const auto& alternative) { write_field(alternative, sink, depth); }, value);
  } else if constexpr (is_enum_text<T>::value) {
    append_json_string(value.text(), false, sink.out);
  } else if constexpr (std::is_enum_v<T>) {
    append_json_string(enum_value(value), false, sink.out);
  } else if constexpr (std::derived_from<T, Entity>) {
    write_record(value, sink, depth);
  } else if constexpr (std::is_same_v<T, bool>) {
    sink.out += value ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    sink.out += std::to_string(value);
  } else {
    append_json_string(value, false, sink.out);
  }
}

template <class R>
void write_record(const R& record, TextSink& sink, int depth) {
  const FieldTable& table = field_table<R>();
  using Writer = void (*)(const void*, TextSink&, int);
  struct Slot {
    const void* field = nullptr;
    Writer write = nullptr;
    bool present = false;
  };
  std::array<Slot, max_fields> slots{};
  std::size_t count = 0;
  record.visit_fields([&](const char*, const auto& field) {
    using F = std::decay_t<decltype(field)>;
    slots[count++] = Slot{&field, [](const void* f, TextSink& s, int d) { write_field(*static_cast<const F*>(f), s, d); },
                          is_present(field)};
  });
  bool first = true;
  for (std::size_t index : table.sorted) {
    const Slot& slot = slots[index];
    if (!slot.present) continue;
    if (first) sink.out += '{';
    sink.separator(first, depth + 1);
    first = false;
    sink.out += table.quoted_keys[index];
    slot.write(slot.field, sink, depth + 1);
  }
  if (first) {
    sink.out += "{}";
    return;
  }
  if (sink.indent >= 0) sink.newline(depth);
  sink.out += '}';
  if (sink.flush && sink.out.size() >= sink.flush_at) sink.flush(sink.out);
}

}  // namespace detail

// The JSON text of the camel-case mapping, keys sorted: formatted with two
// blanks per level, or on one line.
template <EntityRecord R>
void get_json_str(const R& record, bool whether_to_format, std::string& out) {
  detail::TextSink sink{out, whether_to_format ? 2 : -1, {}, 0};
  detail::write_record(record, sink, 0);
}

// The same text handed out in pieces of about a megabyte (the last one
// possibly empty), for writing a large document to a file.
template <EntityRecord R>
void write_json_str(const R& record, bool whether_to_format, const std::function<void(std::string_view)>& write) {
  std::string buffer;
  buffer.reserve(2 << 20);
  detail::TextSink sink{buffer, whether_to_format ? 2 : -1,
                        [&](std::string& text) {
                          write(text);
                          text.clear();
                        },
                        std::size_t{1} << 20};
  detail::write_record(record, sink, 0);
  write(buffer);
}

template <EntityRecord R>
std::string get_json_str(const R& record, bool whether_to_format = true) {
  // Measured first, so the text is written once into memory of its own
  // size: growing a string of a hundred megabytes costs more than a second pass.
  std::size_t size = 0;
  write_json_str(record, whether_to_format, [&](std::string_view piece) { size += piece.size(); });
  std::string out;
  out.reserve(size);
  get_json_str(record, whether_to_format, out);
  return out;
}

}  // namespace kavrin
