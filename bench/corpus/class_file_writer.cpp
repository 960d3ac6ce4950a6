#include "class_file_writer.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <set>

namespace kavrin::corpus {

namespace {

void u1(std::string& out, unsigned v) { out += static_cast<char>(v & 0xFF); }
void u2(std::string& out, unsigned v) {
  u1(out, v >> 8);
  u1(out, v);
}
void u4(std::string& out, std::uint32_t v) {
  u2(out, v >> 16);
  u2(out, v & 0xFFFF);
}

// Entries are shared as javac shares them, which keeps the pool realistic
// and its indices stable for a given insertion order.
class ConstantPool {
 public:
  std::uint16_t utf8(const std::string& text) {
    std::string entry;
    u1(entry, 1);
    u2(entry, static_cast<unsigned>(text.size()));
    entry += text;
    return add("U" + text, entry, 1);
  }
  std::uint16_t klass(const std::string& name) { return add_ref("C", 7, {utf8(name)}); }
  std::uint16_t string(const std::string& text) { return add_ref("S", 8, {utf8(text)}); }
  std::uint16_t name_and_type(const std::string& name, const std::string& descriptor) {
    return add_ref("N", 12, {utf8(name), utf8(descriptor)});
  }
  std::uint16_t field_ref(const std::string& owner, const std::string& name, const std::string& descriptor) {
    return add_ref("F", 9, {klass(owner), name_and_type(name, descriptor)});
  }
  std::uint16_t method_ref(const std::string& owner, const std::string& name, const std::string& descriptor) {
    return add_ref("M", 10, {klass(owner), name_and_type(name, descriptor)});
  }
  std::uint16_t interface_method_ref(const std::string& owner, const std::string& name, const std::string& descriptor) {
    return add_ref("K", 11, {klass(owner), name_and_type(name, descriptor)});
  }
  std::uint16_t integer(std::uint32_t value) {
    std::string entry;
    u1(entry, 3);
    u4(entry, value);
    return add(std::string(1, 'I').append(std::to_string(value)), entry, 1);
  }
  // Takes two slots, so the pool has the placeholder slots real ones have.
  std::uint16_t long_value(std::uint64_t value) {
    std::string entry;
    u1(entry, 5);
    u4(entry, static_cast<std::uint32_t>(value >> 32));
    u4(entry, static_cast<std::uint32_t>(value));
    return add(std::string(1, 'J').append(std::to_string(value)), entry, 2);
  }

  std::uint16_t count() const { return next_; }
  const std::string& bytes() const { return bytes_; }

 private:
  std::uint16_t add_ref(const char* kind, unsigned tag, std::initializer_list<std::uint16_t> refs) {
    std::string key = kind;
    std::string entry;
    u1(entry, tag);
    for (std::uint16_t ref : refs) {
      key += ':' + std::to_string(ref);
      u2(entry, ref);
    }
    return add(std::move(key), entry, 1);
  }
  std::uint16_t add(std::string key, const std::string& entry, int slots) {
    const auto [at, fresh] = index_.try_emplace(std::move(key), next_);
    if (fresh) {
      bytes_ += entry;
      next_ = static_cast<std::uint16_t>(next_ + slots);
    }
    return at->second;
  }

  std::map<std::string, std::uint16_t> index_;
  std::string bytes_;
  std::uint16_t next_ = 1;
};

constexpr const char* METHOD_DESCRIPTORS[] = {
    "()V",
    "()I",
    "(I)I",
    "(I)V",
    "(J)J",
    "()Ljava/lang/String;",
    "(Ljava/lang/String;)V",
    "(Ljava/lang/String;)Ljava/lang/String;",
    "(Ljava/lang/Object;)Z",
    "(Ljava/util/Map;)V",
    "()Ljava/util/List;",
    "(Ljava/lang/String;I)J",
    "([BII)I",
    "(DD)D",
    "(F)F",
    "(Ljava/util/List;Ljava/lang/String;)Ljava/util/Optional;",
    "([Ljava/lang/String;)V",
    "(ZLjava/lang/Object;)[B",
    "(JLjava/util/concurrent/TimeUnit;)Z",
    "(Ljava/io/InputStream;)[B",
};

constexpr const char* FIELD_DESCRIPTORS[] = {
    "I", "J", "Z", "D", "[B", "Ljava/lang/String;", "Ljava/util/Map;", "Ljava/util/List;", "Lorg/slf4j/Logger;",
};

constexpr const char* EXCEPTIONS[] = {
    "java/io/IOException",
    "java/lang/IllegalStateException",
    "java/util/concurrent/TimeoutException",
    "java/lang/InterruptedException",
};

struct LibraryCall {
  enum Kind { STATIC, VIRTUAL, INTERFACE } kind;
  const char* owner;
  const char* name;
  const char* descriptor;
};

// Library methods that code calls most; each class uses a handful of them.
constexpr LibraryCall LIBRARY_CALLS[] = {
    {LibraryCall::STATIC, "java/lang/String", "format", "(Ljava/lang/String;[Ljava/lang/Object;)Ljava/lang/String;"},
    {LibraryCall::STATIC, "java/lang/String", "valueOf", "(Ljava/lang/Object;)Ljava/lang/String;"},
    {LibraryCall::VIRTUAL, "java/lang/StringBuilder", "append", "(Ljava/lang/String;)Ljava/lang/StringBuilder;"},
    {LibraryCall::VIRTUAL, "java/lang/StringBuilder", "toString", "()Ljava/lang/String;"},
    {LibraryCall::INTERFACE, "java/util/Map", "get", "(Ljava/lang/Object;)Ljava/lang/Object;"},
    {LibraryCall::INTERFACE, "java/util/Map", "put", "(Ljava/lang/Object;Ljava/lang/Object;)Ljava/lang/Object;"},
    {LibraryCall::INTERFACE, "java/util/List", "add", "(Ljava/lang/Object;)Z"},
    {LibraryCall::INTERFACE, "java/util/List", "size", "()I"},
    {LibraryCall::INTERFACE, "java/util/Iterator", "hasNext", "()Z"},
    {LibraryCall::STATIC, "java/util/Collections", "emptyList", "()Ljava/util/List;"},
    {LibraryCall::STATIC, "java/util/Collections", "unmodifiableMap", "(Ljava/util/Map;)Ljava/util/Map;"},
    {LibraryCall::STATIC, "java/util/Objects", "equals", "(Ljava/lang/Object;Ljava/lang/Object;)Z"},
    {LibraryCall::STATIC, "java/util/Objects", "hash", "([Ljava/lang/Object;)I"},
    {LibraryCall::STATIC, "java/lang/Integer", "parseInt", "(Ljava/lang/String;)I"},
    {LibraryCall::STATIC, "java/lang/Long", "valueOf", "(J)Ljava/lang/Long;"},
    {LibraryCall::STATIC, "java/lang/Boolean", "valueOf", "(Z)Ljava/lang/Boolean;"},
    {LibraryCall::INTERFACE, "org/slf4j/Logger", "debug", "(Ljava/lang/String;Ljava/lang/Object;)V"},
    {LibraryCall::INTERFACE, "org/slf4j/Logger", "info", "(Ljava/lang/String;)V"},
    {LibraryCall::INTERFACE, "org/slf4j/Logger", "warn", "(Ljava/lang/String;Ljava/lang/Throwable;)V"},
    {LibraryCall::STATIC, "org/slf4j/LoggerFactory", "getLogger", "(Ljava/lang/Class;)Lorg/slf4j/Logger;"},
    {LibraryCall::VIRTUAL, "java/util/concurrent/ConcurrentHashMap", "putIfAbsent",
     "(Ljava/lang/Object;Ljava/lang/Object;)Ljava/lang/Object;"},
    {LibraryCall::STATIC, "java/util/Optional", "ofNullable", "(Ljava/lang/Object;)Ljava/util/Optional;"},
    {LibraryCall::VIRTUAL, "java/util/Optional", "orElse", "(Ljava/lang/Object;)Ljava/lang/Object;"},
    {LibraryCall::INTERFACE, "java/util/stream/Stream", "map", "(Ljava/util/function/Function;)Ljava/util/stream/Stream;"},
    {LibraryCall::STATIC, "java/util/stream/Collectors", "toList", "()Ljava/util/stream/Collector;"},
    {LibraryCall::STATIC, "java/lang/Math", "max", "(JJ)J"},
    {LibraryCall::STATIC, "java/nio/ByteBuffer", "allocate", "(I)Ljava/nio/ByteBuffer;"},
    {LibraryCall::VIRTUAL, "java/io/InputStream", "read", "([BII)I"},
    {LibraryCall::STATIC, "java/time/Duration", "ofMillis", "(J)Ljava/time/Duration;"},
    {LibraryCall::STATIC, "java/util/Arrays", "asList", "([Ljava/lang/Object;)Ljava/util/List;"},
    {LibraryCall::VIRTUAL, "java/lang/Class", "getName", "()Ljava/lang/String;"},
    {LibraryCall::STATIC, "java/lang/Thread", "currentThread", "()Ljava/lang/Thread;"},
    {LibraryCall::STATIC, "java/util/UUID", "randomUUID", "()Ljava/util/UUID;"},
};

constexpr const char* CONVERTERS[] = {"of", "from", "apply", "create", "resolve", "convert", "wrap"};
constexpr const char* SIBLING_METHODS[] = {"init", "reset", "flush", "check", "refresh", "validate"};

bool wide(char type) { return type == 'J' || type == 'D'; }

unsigned argument_slots(const std::string& descriptor) {
  unsigned slots = 0;
  for (std::size_t i = 1; i < descriptor.size() && descriptor[i] != ')'; ++i) {
    const char c = descriptor[i];
    if (c == '[' || c == 'L') {
      while (descriptor[i] == '[') ++i;
      if (descriptor[i] == 'L') i = descriptor.find(';', i);
      ++slots;
    } else {
      slots += wide(c) ? 2 : 1;
    }
  }
  return slots;
}

// Pushes a zero or null for every parameter of a method descriptor.
void push_arguments(std::string& code, const std::string& descriptor) {
  for (std::size_t i = 1; i < descriptor.size() && descriptor[i] != ')'; ++i) {
    switch (descriptor[i]) {
      case 'J': code += '\x09'; break;  // lconst_0
      case 'F': code += '\x0B'; break;  // fconst_0
      case 'D': code += '\x0E'; break;  // dconst_0
      case '[':
      case 'L':
        while (descriptor[i] == '[') ++i;
        if (descriptor[i] == 'L') i = descriptor.find(';', i);
        code += '\x01';  // aconst_null
        break;
      default: code += '\x03'; break;  // iconst_0
    }
  }
}

// Drops what a method of this descriptor returned.
void drop_result(std::string& code, const std::string& descriptor) {
  const char type = descriptor[descriptor.find(')') + 1];
  if (type == 'V') return;
  code += wide(type) ? '\x58' : '\x57';  // pop2, pop
}

// A zero of the return type and the matching return instruction.
std::string return_code(const std::string& descriptor) {
  switch (descriptor[descriptor.find(')') + 1]) {
    case 'V': return "\xB1";
    case 'J': return "\x09\xAD";
    case 'F': return "\x0B\xAE";
    case 'D': return "\x0E\xAF";
    case 'L':
    case '[': return "\x01\xB0";
    default: return "\x03\xAC";
  }
}

struct FieldRef {
  std::uint16_t ref;
  bool wide;
  std::string name;
  std::string descriptor;
};

char load_1(char type) {
  switch (type) {
    case 'J': return '\x1F';  // lload_1
    case 'F': return '\x23';  // fload_1
    case 'D': return '\x27';  // dload_1
    case 'L':
    case '[': return '\x2B';  // aload_1
    default: return '\x1B';   // iload_1
  }
}

class ClassWriter {
 public:
  ClassWriter(const ClassPlan& plan, Rng& rng) : plan_(plan), rng_(rng) {}

  std::string write() {
    const std::uint16_t this_class = pool_.klass(plan_.name);
    const std::uint16_t super_class = pool_.klass(plan_.super_name);
    std::vector<std::uint16_t> interfaces;
    for (const auto& name : plan_.interfaces) interfaces.push_back(pool_.klass(name));
    code_name_ = pool_.utf8("Code");
    const std::uint16_t source_file = pool_.utf8("SourceFile");
    const std::uint16_t source_name = pool_.utf8(plan_.name.substr(plan_.name.rfind('/') + 1) + ".java");
    fixed_ = 24 + 2 * interfaces.size() + 8;
    const std::string package = plan_.name.substr(0, plan_.name.rfind('/') + 1);
    for (int i = rng_.between(2, 5); i > 0; --i) siblings_.push_back(package + camel(rng_, rng_.between(1, 2), true));
    for (int i = rng_.between(4, 12); i > 0; --i) library_calls_.push_back(rng_.pick(LIBRARY_CALLS));

    write_fields();
    write_methods();

    std::string out;
    u4(out, 0xCAFEBABE);
    u2(out, 0);
    u2(out, 52);
    u2(out, pool_.count());
    out += pool_.bytes();
    u2(out, 0x0021);
    u2(out, this_class);
    u2(out, super_class);
    u2(out, static_cast<unsigned>(interfaces.size()));
    for (std::uint16_t i : interfaces) u2(out, i);
    u2(out, field_count_);
    out += fields_;
    u2(out, static_cast<unsigned>(methods_.size()));
    for (const auto& m : methods_) out += m;
    u2(out, 1);
    u2(out, source_file);
    u4(out, 2);
    u2(out, source_name);
    return out;
  }

 private:
  std::size_t size_now() const {
    std::size_t size = fixed_ + pool_.bytes().size() + fields_.size();
    for (const auto& m : methods_) size += m.size();
    return size;
  }

  std::string unique_name(int parts) {
    for (;;) {
      std::string name = camel(rng_, parts, false);
      if (names_.insert(name).second) return name;
      ++parts;
    }
  }

  void write_fields() {
    if (rng_.chance(0.3)) {
      u2(fields_, 0x001A);
      u2(fields_, pool_.utf8("serialVersionUID"));
      u2(fields_, pool_.utf8("J"));
      u2(fields_, 1);
      u2(fields_, pool_.utf8("ConstantValue"));
      u4(fields_, 2);
      u2(fields_, pool_.long_value(rng_.next()));
      ++field_count_;
    }
    for (int i = rng_.between(2, 3 + static_cast<int>(plan_.target_size / 600)); i > 0; --i) {
      const std::string name = unique_name(2);
      const std::string descriptor = rng_.pick(FIELD_DESCRIPTORS);
      const bool is_static = rng_.chance(0.4);
      u2(fields_, is_static ? 0x001A : 0x0002);
      u2(fields_, pool_.utf8(name));
      u2(fields_, pool_.utf8(descriptor));
      u2(fields_, 0);
      (is_static ? statics_ : instance_fields_)
          .push_back({pool_.field_ref(plan_.name, name, descriptor), wide(descriptor[0]), name, descriptor});
      ++field_count_;
    }
  }

  // One stack-neutral step, in the shapes javac emits most, so that code
  // compresses like real code.
  void filler(std::string& code, bool is_static) {
    switch (rng_.below(12)) {
      case 0:
        ldc(code, message());
        invoke(code, 0xB8, "java/util/Objects", "requireNonNull", "(Ljava/lang/Object;)Ljava/lang/Object;");
        u1(code, 0x57);  // pop
        break;
      case 1:
      case 3:
      case 9:
      case 10:
        code += call();
        break;
      case 2:
        u1(code, 0x03 + static_cast<unsigned>(rng_.below(6)));  // iconst_0..5
        invoke(code, 0xB8, "java/lang/Integer", "valueOf", "(I)Ljava/lang/Integer;");
        u1(code, 0x57);
        break;
      case 4:
        u1(code, 0x10);  // bipush
        u1(code, static_cast<unsigned>(rng_.below(rng_.below(64) + 1)));
        invoke(code, 0xB8, "java/lang/Math", "abs", "(I)I");
        u1(code, 0x57);
        break;
      case 5:
      case 6:
        if (!statics_.empty()) {
          const FieldRef& field = rng_.pick(statics_);
          u1(code, 0xB2);  // getstatic
          u2(code, field.ref);
          u1(code, field.wide ? 0x58 : 0x57);
        } else if (!is_static && !instance_fields_.empty()) {
          const FieldRef& field = rng_.pick(instance_fields_);
          u1(code, 0x2A);  // aload_0
          u1(code, 0xB4);  // getfield
          u2(code, field.ref);
          u1(code, field.wide ? 0x58 : 0x57);
        } else {
          ldc(code, message());
          u1(code, 0x57);
        }
        break;
      case 7:
        if (!is_static) {
          u1(code, 0x2A);
          invoke(code, 0xB6, "java/lang/Object", "hashCode", "()I");
          u1(code, 0x57);
          break;
        }
        [[fallthrough]];
      case 8:
        u1(code, 0x13);  // ldc_w of a number constant
        u2(code, pool_.integer(static_cast<std::uint32_t>(rng_.below(64)) * 1000 + 1000));
        u1(code, 0x57);
        break;
      default:
        u1(code, 0xB2);
        u2(code, pool_.field_ref("java/lang/System", "out", "Ljava/io/PrintStream;"));
        ldc(code, message());
        invoke(code, 0xB6, "java/io/PrintStream", "println", "(Ljava/lang/String;)V");
        break;
    }
  }

  void ldc(std::string& code, std::uint16_t index) {
    u1(code, 0x13);  // ldc_w
    u2(code, index);
  }

  void invoke(std::string& code, unsigned opcode, const char* owner, const char* name, const char* descriptor) {
    u1(code, opcode);
    u2(code, pool_.method_ref(owner, name, descriptor));
  }

  // A call between classes of the package (null for an argument), mostly
  // one made before: code calls the same few methods over and over.
  std::string call() {
    if (!calls_.empty() && rng_.chance(0.75)) return rng_.pick(calls_);
    std::string code;
    if (rng_.chance(0.6)) {
      const LibraryCall& c = rng_.pick(library_calls_);
      if (c.kind != LibraryCall::STATIC) u1(code, 0x01);  // a null receiver
      push_arguments(code, c.descriptor);
      if (c.kind == LibraryCall::INTERFACE) {
        u1(code, 0xB9);  // invokeinterface
        u2(code, pool_.interface_method_ref(c.owner, c.name, c.descriptor));
        u1(code, 1 + argument_slots(c.descriptor));
        u1(code, 0);
      } else {
        invoke(code, c.kind == LibraryCall::STATIC ? 0xB8 : 0xB6, c.owner, c.name, c.descriptor);
      }
      drop_result(code, c.descriptor);
    } else {
      std::string descriptor;
      switch (rng_.below(3)) {
        case 0: descriptor = "()V"; break;
        case 1: descriptor = "(L" + rng_.pick(siblings_) + ";)V"; break;
        default: descriptor = "(L" + rng_.pick(siblings_) + ";)L" + rng_.pick(siblings_) + ';'; break;
      }
      push_arguments(code, descriptor);
      const char* name = descriptor.back() == 'V' ? rng_.pick(SIBLING_METHODS) : rng_.pick(CONVERTERS);
      invoke(code, 0xB8, rng_.pick(siblings_).c_str(), name, descriptor.c_str());
      drop_result(code, descriptor);
    }
    calls_.push_back(code);
    return code;
  }

  // Most messages are used again, as log texts are.
  std::uint16_t message() {
    if (!messages_.empty() && rng_.chance(0.7)) return rng_.pick(messages_);
    messages_.push_back(pool_.string(capitalised_words()));
    return messages_.back();
  }

  std::string capitalised_words() { return capitalised(words(rng_, rng_.between(2, 5))); }

  struct Code {
    std::string bytes;
    std::vector<std::uint16_t> statements;  // offsets where a source line starts
  };

  std::string method(unsigned flags, const std::string& name, const std::string& descriptor, const Code* code,
                     const std::vector<std::string>& exceptions) {
    std::string out;
    u2(out, flags);
    u2(out, pool_.utf8(name));
    u2(out, pool_.utf8(descriptor));
    u2(out, (code ? 1u : 0u) + (exceptions.empty() ? 0u : 1u));
    if (code) {
      // Debug tables as javac -g writes them: line numbers, and "this".
      std::string tables;
      u2(tables, pool_.utf8("LineNumberTable"));
      u4(tables, static_cast<std::uint32_t>(2 + 4 * code->statements.size()));
      u2(tables, static_cast<unsigned>(code->statements.size()));
      for (std::uint16_t pc : code->statements) {
        u2(tables, pc);
        u2(tables, line_);
        line_ = static_cast<std::uint16_t>(line_ + (rng_.chance(0.8) ? 1 : 2 + rng_.below(3)));
      }
      line_ = static_cast<std::uint16_t>(line_ + 3);
      const bool instance = (flags & 0x0008) == 0;
      if (instance) {
        u2(tables, pool_.utf8("LocalVariableTable"));
        u4(tables, 12);
        u2(tables, 1);
        u2(tables, 0);
        u2(tables, static_cast<unsigned>(code->bytes.size()));
        u2(tables, pool_.utf8("this"));
        u2(tables, pool_.utf8('L' + plan_.name + ';'));
        u2(tables, 0);
      }
      u2(out, code_name_);
      u4(out, static_cast<std::uint32_t>(12 + code->bytes.size() + tables.size()));
      u2(out, 8);  // enough for any call of the catalogue
      u2(out, argument_slots(descriptor) + (instance ? 1 : 0));
      u4(out, static_cast<std::uint32_t>(code->bytes.size()));
      out += code->bytes;
      u2(out, 0);
      u2(out, instance ? 2 : 1);
      out += tables;
    }
    if (!exceptions.empty()) {
      u2(out, pool_.utf8("Exceptions"));
      u4(out, static_cast<std::uint32_t>(2 + 2 * exceptions.size()));
      u2(out, static_cast<unsigned>(exceptions.size()));
      for (const auto& e : exceptions) u2(out, pool_.klass(e));
    }
    return out;
  }

  // Getters and setters of most instance fields, as beans have.
  void accessors() {
    for (const FieldRef& field : instance_fields_) {
      if (!rng_.chance(0.7)) continue;
      const std::string property = capitalised(field.name);
      const std::string getter = (field.descriptor == "Z" ? "is" : "get") + property;
      const std::string setter = "set" + property;
      if (!names_.insert(getter).second || !names_.insert(setter).second) continue;
      Code get{"", {0}};
      u1(get.bytes, 0x2A);  // aload_0
      u1(get.bytes, 0xB4);  // getfield
      u2(get.bytes, field.ref);
      get.bytes += return_code("()" + field.descriptor).back();
      methods_.push_back(method(0x0001, getter, "()" + field.descriptor, &get, {}));
      Code set{"", {0}};
      u1(set.bytes, 0x2A);
      set.bytes += load_1(field.descriptor[0]);
      u1(set.bytes, 0xB5);  // putfield
      u2(set.bytes, field.ref);
      u1(set.bytes, 0xB1);  // return
      methods_.push_back(method(0x0001, setter, "(" + field.descriptor + ")V", &set, {}));
    }
  }

  void write_methods() {
    const std::size_t target = plan_.target_size;
    const int regular = static_cast<int>(std::min<std::size_t>(24, std::max<std::size_t>(2, target / 450)));
    // Natives sit among the other methods, not all at the end.
    std::vector<int> native_after;
    for (const auto& native : plan_.natives) {
      names_.insert(native.name);
      native_after.push_back(rng_.between(0, regular - 1));
    }
    for (int k = 0; k < regular; ++k) {
      const bool constructor = k == 0;
      const std::string name = constructor ? "<init>" : unique_name(2);
      const std::string descriptor = constructor ? "()V" : rng_.pick(METHOD_DESCRIPTORS);
      const unsigned flags = constructor ? 0x0001 : (rng_.chance(0.25) ? 0x0009 : rng_.chance(0.7) ? 0x0001 : 0x0002);
      std::vector<std::string> exceptions;
      if (!constructor && rng_.chance(0.15)) exceptions.push_back(rng_.pick(EXCEPTIONS));

      Code code;
      code.statements.push_back(0);
      if (constructor) {
        u1(code.bytes, 0x2A);  // aload_0
        u1(code.bytes, 0xB7);  // invokespecial super.<init>
        u2(code.bytes, pool_.method_ref(plan_.super_name, "<init>", "()V"));
      }
      const std::size_t now = size_now();
      const std::size_t budget = target > now ? (target - now) / static_cast<std::size_t>(regular - k) : 0;
      const std::size_t pool_before = pool_.bytes().size();
      const auto grown = [&] { return code.bytes.size() + 4 * code.statements.size() + (pool_.bytes().size() - pool_before); };
      while (code.bytes.size() < 60000 && grown() + 40 < budget) {
        if (!code.bytes.empty() && rng_.chance(0.45)) code.statements.push_back(static_cast<std::uint16_t>(code.bytes.size()));
        filler(code.bytes, (flags & 0x0008) != 0);
      }
      code.statements.push_back(static_cast<std::uint16_t>(code.bytes.size()));
      code.bytes += return_code(descriptor);
      methods_.push_back(method(flags, name, descriptor, &code, exceptions));

      if (constructor) accessors();

      for (std::size_t n = 0; n < plan_.natives.size(); ++n) {
        if (native_after[n] != k) continue;
        const NativeMethod& native = plan_.natives[n];
        methods_.push_back(method(native.flags, native.name, native.descriptor, nullptr, native.exceptions));
      }
    }
  }

  const ClassPlan& plan_;
  Rng& rng_;
  ConstantPool pool_;
  std::uint16_t code_name_ = 0;
  std::size_t fixed_ = 0;
  std::string fields_;
  unsigned field_count_ = 0;
  std::vector<FieldRef> statics_;
  std::vector<FieldRef> instance_fields_;
  std::vector<std::uint16_t> messages_;
  std::vector<std::string> siblings_;
  std::vector<std::string> calls_;
  std::vector<LibraryCall> library_calls_;  // classes of the same package it calls
  std::uint16_t line_ = 20;
  std::vector<std::string> methods_;
  std::set<std::string> names_;
};

}  // namespace

std::string write_class_file(const ClassPlan& plan, Rng& rng) { return ClassWriter(plan, rng).write(); }

}  // namespace kavrin::corpus
