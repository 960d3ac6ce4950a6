#include "collector/java/classfile/constant_pool.h"

#include <algorithm>

#include "base/text_util.h"

namespace kavrin {

namespace {

// Well-formed pools nest four deep at most (method handle, reference, class,
// text). The bound turns entries that point at each other into an error
// instead of unbounded recursion, and keeps the copies made for pairs small.
constexpr int MAX_DEREF_DEPTH = 6;

ConstantValue text_value(std::string text) {
  ConstantValue v;
  v.kind = ConstantValue::Kind::TEXT;
  v.text = std::move(text);
  return v;
}

ConstantValue integer_value(std::int64_t value) {
  ConstantValue v;
  v.kind = ConstantValue::Kind::INTEGER;
  v.integer = value;
  return v;
}

ConstantValue real_value(double value) {
  ConstantValue v;
  v.kind = ConstantValue::Kind::REAL;
  v.real = value;
  return v;
}

ConstantValue pair_value(ConstantValue first, ConstantValue second) {
  ConstantValue v;
  v.kind = ConstantValue::Kind::PAIR;
  v.pair.reserve(2);
  v.pair.push_back(std::move(first));
  v.pair.push_back(std::move(second));
  return v;
}

}  // namespace

ConstantPool::ConstantPool() : entries_(1) {}

std::string ConstantPool::decode_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string nul_fixed;
  nul_fixed.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i + 1 < bytes.size() && bytes[i] == '\xC0' && bytes[i + 1] == '\x80') {
      nul_fixed += '\0';
      ++i;
    } else {
      nul_fixed += bytes[i];
    }
  }
  return decode_utf8_dropping(nul_fixed);
}

void ConstantPool::unpack(ClassFileUnpacker& unpacker) {
  static const RecordLayout& U1 = RecordLayout::get(">B");
  static const RecordLayout& U2 = RecordLayout::get(">H");
  static const RecordLayout& U2U2 = RecordLayout::get(">HH");
  static const RecordLayout& U1U2 = RecordLayout::get(">BH");
  static const RecordLayout& S4 = RecordLayout::get(">i");
  static const RecordLayout& F4 = RecordLayout::get(">f");
  static const RecordLayout& S8 = RecordLayout::get(">q");
  static const RecordLayout& D8 = RecordLayout::get(">d");

  entries_.assign(1, Entry{});
  const auto count = static_cast<std::size_t>(unpacker.unpack_struct(U2).u(0));
  // The smallest entry is three bytes; never reserve for more than the file holds.
  std::size_t hint = count;
  if (const auto left = unpacker.remaining()) hint = std::min<std::uint64_t>(hint, *left / 3 + 1);
  entries_.reserve(hint);

  for (std::size_t slot = 1; slot < count; ++slot) {
    Entry e;
    e.tag = static_cast<std::uint8_t>(unpacker.unpack_struct(U1).u(0));
    switch (e.tag) {
      case CONSTANT_UTF8: {
        const auto length = static_cast<std::size_t>(unpacker.unpack_struct(U2).u(0));
        e.text = decode_utf8(unpacker.read(length));
        break;
      }
      case CONSTANT_INTEGER: e.integer = unpacker.unpack_struct(S4).s(0); break;
      case CONSTANT_FLOAT: e.real = unpacker.unpack_struct(F4).d(0); break;
      case CONSTANT_LONG: e.integer = unpacker.unpack_struct(S8).s(0); break;
      case CONSTANT_DOUBLE: e.real = unpacker.unpack_struct(D8).d(0); break;
      case CONSTANT_CLASS:
      case CONSTANT_STRING:
      case CONSTANT_METHOD_TYPE:
      case CONSTANT_MODULE:
      case CONSTANT_PACKAGE: e.first = static_cast<std::uint32_t>(unpacker.unpack_struct(U2).u(0)); break;
      case CONSTANT_FIELDREF:
      case CONSTANT_METHODREF:
      case CONSTANT_INTERFACE_METHODREF:
      case CONSTANT_NAME_AND_TYPE:
      case CONSTANT_DYNAMIC:
      case CONSTANT_INVOKE_DYNAMIC: {
        const auto v = unpacker.unpack_struct(U2U2);
        e.first = static_cast<std::uint32_t>(v.u(0));
        e.second = static_cast<std::uint32_t>(v.u(1));
        break;
      }
      case CONSTANT_METHOD_HANDLE: {
        const auto v = unpacker.unpack_struct(U1U2);
        e.first = static_cast<std::uint32_t>(v.u(0));
        e.second = static_cast<std::uint32_t>(v.u(1));
        break;
      }
      default: throw ClassFileError("unknown constant type " + std::to_string(e.tag));
    }
    const bool wide = e.tag == CONSTANT_LONG || e.tag == CONSTANT_DOUBLE;
    entries_.push_back(std::move(e));
    if (wide && slot + 1 < count) {
      entries_.emplace_back();
      ++slot;
    }
  }
}

const ConstantPool::Entry& ConstantPool::entry(std::size_t index) const {
  if (index == 0) throw ClassFileError("Requested const 0");
  if (index >= entries_.size())
    throw ClassFileError("constant pool index out of range: " + std::to_string(index) + " (pool size " +
                         std::to_string(entries_.size()) + ")");
  const Entry& e = entries_[index];
  if (e.tag == PLACEHOLDER) throw ClassFileError("Unknown constant pool type ");
  return e;
}

const std::string& ConstantPool::utf8_at(std::size_t index) const {
  const Entry& e = entry(index);
  if (e.tag != CONSTANT_UTF8)
    throw ClassFileError("constant " + std::to_string(index) + " is not a text (type " + std::to_string(e.tag) + ")");
  return e.text;
}

std::string ConstantPool::deref_text(std::size_t index) const {
  ConstantValue v = deref_constant(index);
  if (v.kind != ConstantValue::Kind::TEXT) throw ClassFileError("constant " + std::to_string(index) + " does not name a text");
  return std::move(v.text);
}

ConstantValue ConstantPool::deref_constant(std::size_t index) const { return deref(index, 0); }

ConstantValue ConstantPool::deref(std::size_t index, int depth) const {
  if (depth > MAX_DEREF_DEPTH) throw ClassFileError("constant pool references nest too deep at " + std::to_string(index));
  const Entry& e = entry(index);
  switch (e.tag) {
    case CONSTANT_UTF8: return text_value(e.text);
    case CONSTANT_INTEGER:
    case CONSTANT_LONG: return integer_value(e.integer);
    case CONSTANT_FLOAT:
    case CONSTANT_DOUBLE: return real_value(e.real);
    case CONSTANT_CLASS:
    case CONSTANT_STRING:
    case CONSTANT_METHOD_TYPE:
    case CONSTANT_MODULE:
    case CONSTANT_PACKAGE: return deref(e.first, depth + 1);
    case CONSTANT_FIELDREF:
    case CONSTANT_METHODREF:
    case CONSTANT_INTERFACE_METHODREF:
    case CONSTANT_NAME_AND_TYPE: return pair_value(deref(e.first, depth + 1), deref(e.second, depth + 1));
    case CONSTANT_METHOD_HANDLE:
    case CONSTANT_DYNAMIC:
    case CONSTANT_INVOKE_DYNAMIC: return pair_value(integer_value(e.first), deref(e.second, depth + 1));
    default: throw ClassFileError("Unknown constant pool type " + std::to_string(e.tag));
  }
}

}  // namespace kavrin
