/*
 * Checks a Java class-file reader from its lowest layer up: stream decoding, constant pool,
 * descriptors, method texts, whole files and JNI names. The tests mostly write class bytes with a
 * chained builder, decode them through an in-memory stream, and compare either the decoded values
 * or the text of the ClassFileError. A fixture with a scratch directory covers parsing from disk
 * and compares results with classes and C headers produced by a real javac, which must therefore
 * be installed. The last test runs two readers, one over bytes and one over a stream, on the same
 * input and requires the same answer or a failure from both.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/process_runner.h"
#include "collector/java/classfile/class_file_unpacker.h"
#include "collector/java/classfile/constant_pool.h"
#include "collector/java/classfile/java_class_info.h"
#include "collector/java/classfile/java_class_parser.h"
#include "collector/java/classfile/jni_name.h"
#include "collector/java/classfile/type_convert.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace kavrin;

namespace {

// Builds class files byte by byte, so that odd pools and broken files can be
// written that no compiler would produce.
class ClassBuilder {
 public:
  // Keeps the low eight bits only, which lets u2 pass its whole value for the second byte: 0xBEEF
  // goes out as 0xBE, then 0xEF. The braces build a one-character string, so a zero byte is
  // written too.
  ClassBuilder& u1(unsigned v) { return raw({static_cast<char>(v & 0xFF)}); }
  ClassBuilder& u2(unsigned v) { return u1(v >> 8).u1(v); }
  // The high half goes first at each width, giving the big-endian order of class files. The mask
  // here only narrows the argument, since u1 cuts each value to a byte anyway.
  ClassBuilder& u4(std::uint32_t v) { return u2(v >> 16).u2(v & 0xFFFF); }
  ClassBuilder& u8(std::uint64_t v) { return u4(static_cast<std::uint32_t>(v >> 32)).u4(static_cast<std::uint32_t>(v)); }
  // Appends by the string's own length, so zero bytes inside it survive. A bare literal would be
  // cut at its first zero byte on conversion, which is why callers with such bytes build a
  // std::string with an explicit length.
  ClassBuilder& raw(const std::string& bytes) {
    bytes_ += bytes;
    return *this;
  }

  // Magic, then minor version 0 and major version 52. The pool count has to follow directly, and
  // it is one more than the highest index: seven one-slot entries need a count of 8. A long or a
  // double takes two indexes.
  ClassBuilder& header() { return u4(0xCAFEBABE).u2(0).u2(52); }
  // Pool entries; the caller writes the count first.
  ClassBuilder& utf8(const std::string& text) { return u1(1).u2(static_cast<unsigned>(text.size())).raw(text); }
  ClassBuilder& klass(unsigned name) { return u1(7).u2(name); }
  // Flags, this, super, no interfaces, no fields.
  ClassBuilder& class_head() { return u2(0x21).u2(0).u2(0).u2(0).u2(0); }
  // The length field is taken from the body, so this helper cannot write an attribute that lies
  // about its size. Tests that need a false length write the name index and length by hand with u2
  // and u4.
  ClassBuilder& attribute(unsigned name, const std::string& body) {
    return u2(name).u4(static_cast<std::uint32_t>(body.size())).raw(body);
  }

  // The reference points into the builder. Chains that start from a temporary ClassBuilder copy
  // the result within the same expression, before the temporary is destroyed.
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// Two characters from an initializer list, so a high byte of zero is kept: 4 becomes the bytes 00
// 04.
std::string u2_bytes(unsigned v) { return {static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)}; }

// The stream buffer and the unpacker end with this function while the decoded info is returned and
// used afterwards, so the info must hold its own data and not refer back to the stream.
JavaClassInfo unpack_bytes(const std::string& bytes) {
  MemoryStreamBuf buffer(bytes);
  ClassFileUnpacker unpacker(buffer);
  JavaClassInfo info;
  info.unpack(unpacker);
  return info;
}

// The message of the ClassFileError the call throws, or "" when it throws none.
std::string error_of(const std::function<void()>& call) {
  // Only ClassFileError is turned into text. An exception of another type passes through and fails
  // the calling test, so a wrong exception type is not mistaken for a wrong message.
  try {
    call();
  } catch (const ClassFileError& e) {
    return e.what();
  }
  return "";
}

// A class whose pool names one method: 1 name, 2 descriptor, 3 "Exceptions",
// 4 class java/io/IOException, 5 its name, 6 class p/Bad, 7 its name.
struct OneMethod {
  unsigned flags = 0x0101;
  std::string name = "f";
  std::string descriptor = "()V";
  // Written in this order and without a check for repeated names, which lets a test give one
  // method two attributes called "Exceptions". The index refers to the pool listed above, so 3 is
  // "Exceptions" and 1 is the method's own name.
  std::vector<std::pair<unsigned, std::string>> attributes;  // name index, body
  std::string trailer;                                        // after the method table
};

// Lays out a pool of seven entries (count 8), the class head and a table with one method whose
// name is entry 1 and descriptor entry 2. The trailer lands where the class attributes would
// begin. With a default OneMethod this is a valid class declaring "public native void f()".
std::string one_method_class(const OneMethod& m) {
  ClassBuilder b;
  b.header().u2(8).utf8(m.name).utf8(m.descriptor).utf8("Exceptions").klass(5).utf8("java/io/IOException");
  b.klass(7).utf8("p/Bad").class_head();
  b.u2(1).u2(m.flags).u2(1).u2(2).u2(static_cast<unsigned>(m.attributes.size()));
  for (const auto& [name, body] : m.attributes) b.attribute(name, body);
  return b.raw(m.trailer).bytes();
}

// Exceptions attribute body naming the given pool class entries.
std::string exceptions_body(const std::vector<unsigned>& classes) {
  // The count comes first, then one two-byte index per class. {4, 6} gives 00 02 00 04 00 06, and
  // an empty list still gives the two count bytes 00 00. Indexes are not checked, so tests can
  // name entries that do not exist.
  std::string body = u2_bytes(static_cast<unsigned>(classes.size()));
  for (unsigned c : classes) body += u2_bytes(c);
  return body;
}

}  // namespace

// ---------------------------------------------------------------- reader

TEST(ClassFileUnpacker, DecodesEveryLayoutBigEndian) {
  // The values are chosen so that a wrong byte order or a lost sign shows: the top bit is set in
  // the unsigned fields, and -2 and -3 are stored in two's complement. The reads below must follow
  // the same order as these writes, since each one moves the stream on.
  const std::string bytes = ClassBuilder()
                                .u1(0xFE)
                                .u2(0xBEEF)
                                .u4(0xDEADBEEF)
                                .u4(0xFFFFFFFE)                 // s4 -2
                                .u4(0x3FC00000)                 // float 1.5
                                .u8(0xFFFFFFFFFFFFFFFDull)      // s8 -3
                                .u8(0x4004000000000000ull)      // double 2.5
                                .u1(1).u1(2).u1(3).u1(4)
                                .bytes();
  MemoryStreamBuf buffer(bytes);
  ClassFileUnpacker u(buffer);
  EXPECT_EQ(u.remaining(), bytes.size());
  EXPECT_EQ(u.unpack(">B").u(0), 0xFEu);
  // Two fields of different width in one layout take 2 + 4 = 6 bytes with no padding between them.
  // An aligned struct layout would read the second value from the wrong place.
  const auto hi = u.unpack(">HI");
  EXPECT_EQ(hi.u(0), 0xBEEFu);
  EXPECT_EQ(hi.u(1), 0xDEADBEEFu);
  EXPECT_EQ(u.unpack(">i").s(0), -2);
  EXPECT_EQ(u.unpack_struct(RecordLayout::get(">f")).d(0), 1.5);
  EXPECT_EQ(u.unpack(">q").s(0), -3);
  EXPECT_EQ(u.unpack(">d").d(0), 2.5);
  const auto four = u.unpack(">BBBB");
  EXPECT_EQ(four.count, 4u);
  EXPECT_EQ(four.u(3), 4u);
  EXPECT_EQ(u.remaining(), 0u);
  // The stream is now used up, so even one more byte must raise an error and not return zero or an
  // old value.
  EXPECT_EQ(error_of([&] { u.unpack(">B"); }), "unpack file error");
}

TEST(ClassFileUnpacker, LayoutsAreBuiltOnceAndBadOnesRejected) {
  // Comparing addresses shows that both calls return the same cached object. Callers may therefore
  // hold the reference, and the layout text is not parsed again at each read.
  EXPECT_EQ(&RecordLayout::get(">HH"), &RecordLayout::get(">HH"));
  EXPECT_EQ(RecordLayout::get(">HI").size(), 6u);
  // In turn: no text at all, no byte-order mark, a mark without fields, an unknown letter, and too
  // long a run of fields. The constructor throws std::invalid_argument and not ClassFileError,
  // because a bad layout is a mistake in the program and not in the input.
  for (const char* bad : {"", "HH", ">", ">X", ">BBBBBBBBB"}) EXPECT_THROW(RecordLayout{bad}, std::invalid_argument) << bad;
}

TEST(ClassFileUnpacker, ReadChecksTheRestBeforeAllocating) {
  const std::string bytes = "abcdef";
  MemoryStreamBuf buffer(bytes);
  ClassFileUnpacker u(buffer);
  EXPECT_EQ(u.read(2), "ab");
  EXPECT_EQ(u.read(0), "");
  // Asks for 2^40 bytes when four are left. The request has to be refused by comparing it with the
  // remaining length, before memory is reserved. The next read still returns "cdef", so a refused
  // read must leave the position where it was.
  EXPECT_EQ(error_of([&] { u.read(std::size_t{1} << 40); }), "unpack file error");
  EXPECT_EQ(u.read(4), "cdef");
  EXPECT_EQ(error_of([&] { u.read(1); }), "unpack file error");
}

TEST(ClassFileUnpacker, UnseekableStreamReadsInSteps) {
  // A stream buffer that cannot seek: the length is unknown.
  class Pipe : public std::stringbuf {
   public:
    using std::stringbuf::stringbuf;

   protected:
    // Returning -1 is how a stream buffer reports that seeking failed. The unpacker can then not
    // learn the length, and remaining() must be empty instead of a made-up number.
    pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override { return pos_type(off_type(-1)); }
  };
  Pipe pipe(std::string(200000, 'x'));
  ClassFileUnpacker u(pipe);
  EXPECT_FALSE(u.remaining().has_value());
  // Without a known length a shortage shows only when the data runs out. The first read takes
  // 150,000 of the 200,000 bytes, which leaves 50,000, so the following request for 60,000 must
  // fail partway through.
  EXPECT_EQ(u.read(150000).size(), 150000u);
  EXPECT_EQ(error_of([&] { u.read(60000); }), "unpack file error");
}

// ---------------------------------------------------------------- pool

TEST(ConstantPool, PlaceholderFollowsLongAndDouble) {
  // 1 utf8, 2 class, 3 utf8 "()V", 4 long (5 placeholder), 6 utf8, 7 double (8 placeholder), 9 integer.
  ClassBuilder b;
  // The count of 10 covers indexes 1 to 9, two of which are placeholders that have no bytes in the
  // file. If the reader did not skip index 5 after the long, "text after long" would land there
  // and each later reference would be off by one.
  b.header().u2(10).utf8("p/A").klass(1).utf8("()V").u1(5).u8(0x0102030405060708ull).utf8("text after long");
  b.u1(6).u8(0xC004000000000000ull).u1(3).u4(7);
  // The method takes its name from entry 6, which lies behind the long. The final check on the
  // method name thus proves that references from outside the pool use the same numbering.
  b.class_head().u2(1).u2(0x0100).u2(6).u2(3).u2(0);
  const JavaClassInfo info = unpack_bytes(b.bytes());
  const ConstantPool& pool = *info.constant_pool;
  ASSERT_EQ(pool.size(), 10u);
  EXPECT_EQ(pool.deref_constant(4).integer, 0x0102030405060708ll);
  EXPECT_EQ(pool.deref_constant(6).text, "text after long");
  EXPECT_EQ(pool.deref_constant(7).real, -2.5);
  EXPECT_EQ(pool.deref_constant(9).integer, 7);
  // A placeholder is a slot of the pool, so the index is in range, but it holds no value. The
  // error text ends in a space because there is no type to name.
  for (std::size_t placeholder : {5u, 8u}) EXPECT_EQ(error_of([&] { pool.deref_constant(placeholder); }), "Unknown constant pool type ");
  ASSERT_EQ(info.methods.size(), 1u);
  EXPECT_EQ(info.methods[0].get_method_name(), "text after long");
}

TEST(ConstantPool, LongInLastSlotFillsExactlyCountMinusOneSlots) {
  ClassBuilder b;
  // The long sits at index 1, so its placeholder would be index 2, which a count of 2 does not
  // include. The pool must stay at size 2, and the reader must go on with the class head straight
  // after the eight value bytes.
  b.header().u2(2).u1(5).u8(1).class_head().u2(0);
  EXPECT_EQ(unpack_bytes(b.bytes()).constant_pool->size(), 2u);
}

TEST(ConstantPool, CountOfOneOrZeroIsEmpty) {
  for (unsigned count : {0u, 1u}) {
    ClassBuilder b;
    b.header().u2(count).class_head().u2(0);
    const JavaClassInfo info = unpack_bytes(b.bytes());
    // Slot 0 exists even when the count is 0, so both counts give size 1. Index 0 then has an
    // error of its own, different from the range error for index 1.
    EXPECT_EQ(info.constant_pool->size(), 1u) << count;
    EXPECT_EQ(error_of([&] { info.constant_pool->deref_constant(0); }), "Requested const 0");
    EXPECT_NE(error_of([&] { info.constant_pool->deref_constant(1); }).find("out of range"), std::string::npos);
  }
}

TEST(ConstantPool, DerefGivesEveryKindItsValue) {
  ClassBuilder b;
  // Count 22 allows indexes 1 to 21. The long at 18 and the double at 20 take 19 and 21 as well,
  // so the pool ends on a placeholder and 22 is the first index out of range.
  b.header().u2(22);
  b.utf8("p/A");                      // 1
  b.klass(1);                         // 2 class
  b.utf8("name");                     // 3
  b.utf8("I");                        // 4
  b.u1(12).u2(3).u2(4);               // 5 name and type
  b.u1(9).u2(2).u2(5);                // 6 field ref
  b.u1(10).u2(2).u2(5);               // 7 method ref
  b.u1(11).u2(2).u2(5);               // 8 interface method ref
  b.u1(8).u2(3);                      // 9 string
  b.u1(3).u4(0xFFFFFFFF);             // 10 integer -1
  b.u1(4).u4(0x40490FDB);             // 11 float
  b.u1(15).u1(6).u2(7);               // 12 method handle
  b.u1(16).u2(4);                     // 13 method type
  b.u1(17).u2(3).u2(5);               // 14 dynamic
  b.u1(18).u2(9).u2(5);               // 15 invoke dynamic
  b.u1(19).u2(1);                     // 16 module
  b.u1(20).u2(3);                     // 17 package
  b.u1(5).u8(0x8000000000000000ull);  // 18 long (19 placeholder)
  b.u1(6).u8(0x3FF0000000000000ull);  // 20 double (21 placeholder)
  b.class_head().u2(0);
  const JavaClassInfo info = unpack_bytes(b.bytes());
  const ConstantPool& pool = *info.constant_pool;

  // Each helper fills the one member that belongs to its kind and leaves the others empty or zero,
  // so an expected value reads like the nesting of the pool entries.
  auto text = [](std::string t) { return ConstantValue{ConstantValue::Kind::TEXT, std::move(t), 0, 0.0, {}}; };
  auto integer = [](std::int64_t v) { return ConstantValue{ConstantValue::Kind::INTEGER, "", v, 0.0, {}}; };
  auto pair = [](ConstantValue a, ConstantValue b2) { return ConstantValue{ConstantValue::Kind::PAIR, "", 0, 0.0, {a, b2}}; };
  const ConstantValue nat = pair(text("name"), text("I"));
  // Entry 6 leads to class 2 and so to "p/A", and to entry 5 and so to ("name", "I"). The result
  // is ("p/A", ("name", "I")), and the three reference kinds must give this same value.
  const ConstantValue ref = pair(text("p/A"), nat);

  // Some numbers are kept as they are and not followed. Entry 12 keeps its kind 6 and resolves
  // only reference 7. Entries 14 and 15 keep their first number, 3 and 9, although both are also
  // valid pool indexes, and resolve only the name and type.
  const std::vector<std::pair<std::size_t, ConstantValue>> cases = {
      {1, text("p/A")},   {2, text("p/A")},  {5, nat},           {6, ref},
      {7, ref},           {8, ref},          {9, text("name")},  {10, integer(-1)},
      {12, pair(integer(6), ref)},           {13, text("I")},    {14, pair(integer(3), nat)},
      {15, pair(integer(9), nat)},           {16, text("p/A")},  {17, text("name")},
      {18, integer(INT64_MIN)},
  };
  for (const auto& [index, expected] : cases) EXPECT_EQ(pool.deref_constant(index), expected) << index;
  // The value is held as a double, so it is narrowed to float before the comparison. That is why
  // this entry is checked apart from the table.
  EXPECT_FLOAT_EQ(static_cast<float>(pool.deref_constant(11).real), 3.14159274f);
  EXPECT_EQ(pool.deref_constant(11).kind, ConstantValue::Kind::REAL);
  EXPECT_EQ(pool.deref_constant(20).real, 1.0);
  EXPECT_EQ(error_of([&] { pool.deref_constant(21); }), "Unknown constant pool type ");
  EXPECT_NE(error_of([&] { pool.deref_constant(22); }).find("out of range"), std::string::npos);
}

TEST(ConstantPool, TagsOutsideTheTableFail) {
  // 2, 13 and 14 lie between tags that are in use, so a plain range check would let them through.
  // 0, 21 and 255 lie outside the range. An entry's length depends on its tag, so the reader
  // cannot skip an unknown one and has to stop.
  for (unsigned tag : {0u, 2u, 13u, 14u, 21u, 255u}) {
    ClassBuilder b;
    b.header().u2(3).utf8("x").u1(tag).u2(1).u2(1).class_head().u2(0);
    EXPECT_EQ(error_of([&] { unpack_bytes(b.bytes()); }), "unknown constant type " + std::to_string(tag)) << tag;
  }
}

TEST(ConstantPool, EntriesPointingAtEachOtherFailInsteadOfRecursing) {
  ClassBuilder b;
  // 1 class -> 2 class -> 1; 3 class -> itself; 4 name-and-type -> (4, 4).
  b.header().u2(5).klass(2).klass(1).klass(3).u1(12).u2(4).u2(4).class_head().u2(0);
  // Unpacking succeeds here, because entries may refer forward and are stored unresolved. The loop
  // is met only on dereference, where it must end in a ClassFileError instead of using up the
  // stack.
  const JavaClassInfo info = unpack_bytes(b.bytes());
  for (std::size_t index : {1u, 2u, 3u, 4u})
    EXPECT_NE(error_of([&] { info.constant_pool->deref_constant(index); }), "") << index;
}

TEST(ConstantPool, Utf8DecodesInTwoTries) {
  // The literal is split before "b" because a hex escape takes in as many hex digits as follow:
  // written together, "\x80b" would be read as one escape. Texts with a zero byte are given their
  // length for the same reason as elsewhere.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"gr\xC3\xBC\xC3\x9F", "gr\xC3\xBC\xC3\x9F"},              // valid UTF-8 kept
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                  // standard four-byte form kept
      {std::string("a\xC0\x80" "b"), std::string("a\0b", 3)},    // modified NUL
      {"x\xED\xA0\xBD\xED\xB8\x80y", "xy"},                      // six-byte form dropped
      {"\xC0\x80\xFF", std::string("\0", 1)},                    // NUL kept, stray byte dropped
      {"\xC0\xC0\x80", std::string("\0", 1)},                    // pairs found left to right
  };
  // Valid UTF-8 is returned unchanged by the first try. Otherwise each pair C0 80 becomes a zero
  // byte and other invalid bytes are dropped. For C0 C0 80 the first C0 is not followed by 80, so
  // it goes, and the remaining pair gives one zero byte.
  for (const auto& [in, out] : cases) EXPECT_EQ(ConstantPool::decode_utf8(in), out) << in;

  ClassBuilder b;
  b.header().u2(2).utf8(std::string("a\xC0\x80" "b")).class_head().u2(0);
  EXPECT_EQ(unpack_bytes(b.bytes()).constant_pool->deref_constant(1).text, std::string("a\0b", 3));
}

// ---------------------------------------------------------------- descriptors

TEST(TypeConvert, ConvertsOneDescriptor) {
  // This conversion is lenient: unknown or incomplete descriptors give an empty name and no error,
  // and "[X" still gets its brackets. Callers that need bad input rejected rely on
  // split_descriptors, which throws.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"V", "void"},  {"Z", "boolean"}, {"C", "char"},  {"B", "byte"},   {"S", "short"},
      {"I", "int"},   {"J", "long"},    {"D", "double"}, {"F", "float"}, {"[[I", "int[][]"},
      {"Ljava/lang/String;", "java.lang.String"},         {"[Ljava/lang/String;", "java.lang.String[]"},
      {"X", ""},      {"", ""},         {"[X", "[]"},    {"L", ""},
  };
  for (const auto& [d, name] : cases) EXPECT_EQ(TypeConvert::convert_type(d), name) << d;
  // Slashes become dots, but the dollar sign of a nested class stays.
  EXPECT_EQ(TypeConvert::convert_class_name("java/util/Map$Entry"), "java.util.Map$Entry");
}

TEST(TypeConvert, SplitsSequences) {
  using V = std::vector<std::string>;
  // A bracketed parameter list counts as a single part, which is how a method descriptor is
  // divided: "(IJ)V" gives "(IJ)" and "V". Array marks are never parts of their own but stay
  // attached to what follows them.
  const std::vector<std::pair<std::string, V>> cases = {
      {"", V{}},
      {"I[JLjava/lang/String;[[Ljava/lang/Object;Z", V{"I", "[J", "Ljava/lang/String;", "[[Ljava/lang/Object;", "Z"}},
      {"(IJ)V", V{"(IJ)", "V"}},
      {"[(I)", V{"[(I)"}},
  };
  for (const auto& [seq, parts] : cases) EXPECT_EQ(TypeConvert::split_descriptors(seq), parts) << seq;
  EXPECT_EQ(TypeConvert::convert_types("I[J"), (V{"int", "long[]"}));
}

TEST(TypeConvert, BadSequencesFailNamingTheText) {
  for (const std::string seq : {"IX", "Ljava/lang/String", "(I", "[", "I[", "[[Lx"}) {
    // The message must quote the whole sequence and not just the part where parsing stopped. For
    // "IX" the valid "I" has already been split off, yet the text still shows "IX".
    const std::string error = error_of([&] { TypeConvert::split_descriptors(seq); });
    EXPECT_NE(error.find("\"" + seq + "\""), std::string::npos) << seq << ": " << error;
  }
  EXPECT_NE(error_of([&] { TypeConvert::split_descriptors("IQ"); }).find("'Q'"), std::string::npos);
}

TEST(TypeConvert, DeepArraysNeedNoRecursion) {
  // One array type with a million dimensions. Recursing once per '[' would exhaust the stack. The
  // name is "int" followed by a million "[]", so 3 + 2,000,000 characters.
  const std::string deep = std::string(1'000'000, '[') + "I";
  EXPECT_EQ(TypeConvert::split_descriptors(deep).size(), 1u);
  EXPECT_EQ(TypeConvert::convert_type(deep).size(), 3 + 2'000'000u);
}

// ---------------------------------------------------------------- methods

TEST(JavaMethodInfo, MethodTexts) {
  struct Case {
    OneMethod method;
    std::string text;
  };
  // Modifiers follow a fixed order of their own: "native" comes before "synchronized", whatever
  // the source said. "<init>" shows no return type although its descriptor ends in V, a descriptor
  // without a return part shows none either, and an empty exception list adds no "throws". 0x1DFF
  // sets the twelve flags that have a word.
  const std::vector<Case> cases = {
      {{0x0101, "f", "()V", {}, ""}, "public native void f()"},
      {{0x0111, "f", "()V", {}, ""}, "public final native void f()"},
      {{0x0109, "m", "(I[JLjava/lang/String;[[Ljava/lang/Object;)Z", {{3, exceptions_body({4})}}, ""},
       "public static native boolean m(int,long[],java.lang.String,java.lang.Object[][]) throws java.io.IOException"},
      {{0x0100, "g", "(D)[I", {{3, exceptions_body({4, 6})}}, ""}, "native int[] g(double) throws java.io.IOException,p.Bad"},
      {{0x0100, "<init>", "(I)V", {}, ""}, "native <init>(int)"},
      {{0x0100, "h", "()", {}, ""}, "native h()"},
      {{0x1DFF, "all", "()V", {}, ""},
       "public private protected static final strict native abstract synthetic synchronized bridge varargs void all()"},
      {{0x0100, "e", "()V", {{3, exceptions_body({})}}, ""}, "native void e()"},
  };
  for (const auto& c : cases) {
    const JavaClassInfo info = unpack_bytes(one_method_class(c.method));
    ASSERT_EQ(info.methods.size(), 1u);
    EXPECT_EQ(info.methods[0].get_method_descriptor(), c.text);
  }
}

TEST(JavaMethodInfo, PartsAndFlagQueries) {
  OneMethod m{0x0109, "m", "(I[JLjava/lang/String;)[[Z", {{3, exceptions_body({4})}}, ""};
  const JavaClassInfo info = unpack_bytes(one_method_class(m));
  const JavaMethodInfo& method = info.methods.at(0);
  EXPECT_EQ(method.get_descriptor(), "(I[JLjava/lang/String;)[[Z");
  // The descriptor is cut at the closing bracket: the part behind it is the return type, here
  // "[[Z", and the part inside is split into the arguments.
  EXPECT_EQ(method.get_type_descriptor(), "[[Z");
  EXPECT_EQ(method.get_output_parameter_type(), "boolean[][]");
  EXPECT_EQ(method.get_arg_type_descriptors(), (std::vector<std::string>{"I", "[J", "Ljava/lang/String;"}));
  EXPECT_EQ(method.get_input_parameter_type(), (std::vector<std::string>{"int", "long[]", "java.lang.String"}));
  // Two views of the same attribute: get_exceptions keeps the slashes of the pool,
  // get_exception_info gives the dotted names used in method texts.
  EXPECT_EQ(method.get_exceptions(), (std::vector<std::string>{"java/io/IOException"}));
  EXPECT_EQ(method.get_exception_info(), (std::vector<std::string>{"java.io.IOException"}));
  EXPECT_EQ(method.get_access_flags(), (std::vector<std::string>{"public", "static", "native"}));
  // An absent attribute is reported as a null pointer and not as an error, so callers must test
  // the result before using it.
  EXPECT_EQ(method.get_attribute("Missing"), nullptr);

  const std::vector<std::pair<std::function<bool(const JavaMethodInfo&)>, std::uint16_t>> queries = {
      {&JavaMethodInfo::is_public, 0x0001},       {&JavaMethodInfo::is_private, 0x0002},
      {&JavaMethodInfo::is_protected, 0x0004},    {&JavaMethodInfo::is_static, 0x0008},
      {&JavaMethodInfo::is_final, 0x0010},        {&JavaMethodInfo::is_synchronized, 0x0020},
      {&JavaMethodInfo::is_bridge, 0x0040},       {&JavaMethodInfo::is_varargs, 0x0080},
      {&JavaMethodInfo::is_native, 0x0100},       {&JavaMethodInfo::is_abstract, 0x0400},
      {&JavaMethodInfo::is_strict, 0x0800},       {&JavaMethodInfo::is_synthetic, 0x1000},
  };
  for (const auto& [query, bit] : queries) {
    const JavaClassInfo only = unpack_bytes(one_method_class({bit, "f", "()V", {}, ""}));
    // The opposite case: each of the sixteen bits except the one asked for. For 0x0001 the flags
    // are 0xFFFE, and is_public must still say no. Together the two classes show that a query
    // looks at its own bit and no other.
    const JavaClassInfo others = unpack_bytes(one_method_class({static_cast<unsigned>(0xFFFF & ~bit), "f", "()V", {}, ""}));
    EXPECT_TRUE(query(only.methods.at(0))) << bit;
    EXPECT_FALSE(query(others.methods.at(0))) << bit;
  }
}

TEST(JavaMethodInfo, LaterAttributeOfTheSameNameWins) {
  // Three attributes but two names: entry 1 is "f" and entry 3 "Exceptions". The second list
  // replaces the first instead of being joined to it, so p.Bad from index 6 disappears and only
  // java.io.IOException from index 4 is left.
  OneMethod m{0x0100, "f", "()V", {{3, exceptions_body({6})}, {1, "other"}, {3, exceptions_body({4})}}, ""};
  const JavaClassInfo info = unpack_bytes(one_method_class(m));
  const JavaMethodInfo& method = info.methods.at(0);
  EXPECT_EQ(method.attributes().size(), 2u);
  ASSERT_NE(method.get_attribute("Exceptions"), nullptr);
  EXPECT_EQ(*method.get_attribute("Exceptions"), exceptions_body({4}));
  EXPECT_EQ(*method.get_attribute("f"), "other");
  EXPECT_EQ(method.get_exception_info(), (std::vector<std::string>{"java.io.IOException"}));
}

TEST(JavaMethodInfo, BadNativeMethodsFail) {
  struct Case {
    OneMethod method;
    std::string error_part;
  };
  // An argument error quotes only the text between the brackets, so "(Q)V" is reported as "Q".
  // With no closing bracket there is nothing to cut out, and "(IV" is quoted whole.
  const std::vector<Case> cases = {
      {{0x0100, "f", "(Q)V", {}, ""}, "\"Q\""},
      {{0x0100, "f", "(Ljava/lang/String)V", {}, ""}, "\"Ljava/lang/String\""},
      {{0x0100, "f", "([)V", {}, ""}, "\"[\""},
      {{0x0100, "f", "(IV", {}, ""}, "\"(IV\""},
      {{0x0100, "f", "()V", {{3, std::string("\x00\x02\x00\x04", 4)}}, ""}, "unpack file error"},  // count says 2, holds 1
      {{0x0100, "f", "()V", {{3, exceptions_body({0})}}, ""}, "Requested const 0"},
      {{0x0100, "f", "()V", {{3, exceptions_body({99})}}, ""}, "out of range"},
      {{0x0100, "f", "()V", {{3, exceptions_body({1})}}, ""}, ""},  // a text, not a class: still a name
  };
  for (const auto& c : cases) {
    // Unpacking stands outside error_of on purpose: these classes are sound in structure, and the
    // errors must come only when the method text is built.
    const JavaClassInfo info = unpack_bytes(one_method_class(c.method));
    const std::string error = error_of([&] { info.methods.at(0).get_method_descriptor(); });
    // An empty expected part needs an exact comparison, because find("") succeeds on any text and
    // would accept an unexpected error.
    if (c.error_part.empty())
      EXPECT_EQ(error, "");
    else
      EXPECT_NE(error.find(c.error_part), std::string::npos) << c.method.descriptor << ": " << error;
  }
}

// ---------------------------------------------------------------- whole files

TEST(JavaClassInfo, ReadsHeaderInterfacesAndFields) {
  ClassBuilder b;
  // Entry 2 serves as the class itself and as both interfaces. Repeated interfaces are kept in the
  // list as they stand, and the interface and field tables must be read through to reach the
  // methods.
  b.header().u2(4).utf8("p/A").klass(1).utf8("x");
  b.u2(0x0031).u2(2).u2(0);
  b.u2(2).u2(2).u2(2);                                        // two interfaces
  b.u2(1).u2(0x0002).u2(3).u2(3).u2(1).attribute(3, "body");  // one field
  b.u2(0);
  const JavaClassInfo info = unpack_bytes(b.bytes());
  // The four version bytes are kept raw in file order: two for the minor version, then two for the
  // major, 52.
  EXPECT_EQ(info.version, (std::array<unsigned char, 4>{0, 0, 0, 52}));
  EXPECT_EQ(info.access_flags, 0x31);
  EXPECT_EQ(info.this_class, 2);
  EXPECT_EQ(info.interfaces, (std::vector<std::uint16_t>{2, 2}));
  ASSERT_EQ(info.fields.size(), 1u);
  EXPECT_EQ(info.fields[0].access_flags(), 2);
  EXPECT_EQ(*info.fields[0].get_attribute("x"), "body");
  EXPECT_TRUE(info.methods.empty());
}

TEST(JavaClassInfo, StructuralFailures) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string error;
  };
  const std::string valid = one_method_class({});
  // The methods in the attribute cases have flags 0 and are not native, yet their attribute names
  // are still resolved while unpacking. The cases with huge counts must fail at the first read
  // past the end, not after reserving room for 65,535 items.
  const std::vector<Case> cases = {
      {"magic CAFEBABF", ClassBuilder().u4(0xCAFEBABF).u4(52).u2(1).class_head().u2(0).bytes(), "Not a Java class file"},
      {"three bytes", "\xCA\xFE\xBA", "unpack file error"},
      {"empty", "", "unpack file error"},
      {"attribute name is not a text",
       ClassBuilder().header().u2(2).u1(3).u4(1).class_head().u2(1).u2(0).u2(1).u2(1).u2(1).attribute(1, "").bytes(),
       "not a text"},
      {"attribute name index 0",
       ClassBuilder().header().u2(2).utf8("x").class_head().u2(1).u2(0).u2(1).u2(1).u2(1).attribute(0, "").bytes(),
       "Requested const 0"},
      {"attribute body longer than the file",
       ClassBuilder().header().u2(2).utf8("x").class_head().u2(1).u2(0).u2(1).u2(1).u2(1).u2(1).u4(0xFFFFFFFF).bytes(),
       "unpack file error"},
      {"utf8 longer than the file", ClassBuilder().header().u2(2).u1(1).u2(0xFFFF).raw("abc").bytes(), "unpack file error"},
      {"huge counts in a tiny file", ClassBuilder().header().u2(0xFFFF).bytes(), "unpack file error"},
      {"65535 interfaces claimed", ClassBuilder().header().u2(1).u2(0).u2(0).u2(0).u2(0xFFFF).bytes(), "unpack file error"},
      {"65535 methods claimed", ClassBuilder().header().u2(1).class_head().u2(0xFFFF).u2(0).bytes(), "unpack file error"},
  };
  for (const auto& c : cases) {
    const std::string error = error_of([&] { unpack_bytes(c.bytes); });
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
  }

  // Every prefix that stops inside the class fails cleanly; the whole class does not.
  for (std::size_t n = 0; n < valid.size(); ++n)
    EXPECT_EQ(error_of([&] { unpack_bytes(valid.substr(0, n)); }), "unpack file error") << n;
  EXPECT_EQ(error_of([&] { unpack_bytes(valid); }), "");
}

TEST(JavaClassInfo, BytesAfterTheMethodTableAreNeverRead) {
  ClassBuilder trailer;
  trailer.u2(1).u2(0xEEEE).u4(0xFFFFFFFF);  // a class attribute that could not be read
  // The second tail holds a zero byte, so its length of 9 is spelled out: FF, 00 and the seven
  // letters.
  for (const std::string& tail : {trailer.bytes(), std::string("\xFF\x00garbage", 9), std::string(100000, '\xAB')}) {
    OneMethod m;
    m.trailer = tail;
    const std::string bytes = one_method_class(m);
    MemoryStreamBuf buffer(bytes);
    ClassFileUnpacker unpacker(buffer);
    JavaClassInfo info;
    EXPECT_NO_THROW(info.unpack(unpacker));
    // Nothing having been thrown is not enough: the position must stand exactly at the end of the
    // method table, which shows that the tail was not even looked at.
    EXPECT_EQ(unpacker.consumed(), bytes.size() - tail.size());
  }
}

class JavaClassParserFiles : public ::testing::Test {
 protected:
  // googletest creates a new fixture object for each test, so each one has its own dir_. It has to
  // outlive the paths handed to the parser and to javac.
  const test::ScratchDir dir_{"kavrin_class"};
};

TEST_F(JavaClassParserFiles, NativeMethodsInTableOrder) {
  // 1 "a", 2 "()V", 3 "b", 4 "(Q)V" (never converted: b is not native), 5 "c", 6 "(J)I"
  ClassBuilder b;
  // Pool order is a, b, c while the method table below lists c, b, a. The expected result "c", "a"
  // can therefore come only from walking the table, with the non-native b left out.
  b.header().u2(7).utf8("a").utf8("()V").utf8("b").utf8("(Q)V").utf8("c").utf8("(J)I").class_head();
  b.u2(3);
  b.u2(0x0101).u2(5).u2(6).u2(0);
  b.u2(0x0001).u2(3).u2(4).u2(0);
  b.u2(0x0108).u2(1).u2(2).u2(0);
  const fs::path file = dir_.write("p/A.class", b.bytes());
  const JavaClassFile result = JavaClassParser::parse_java_class_file(file.string());
  // The path is returned as it was passed in, so callers can match a result to their request.
  EXPECT_EQ(result.path, file.string());
  EXPECT_EQ(result.native_methods, (std::vector<std::string>{"public native int c(long)", "static native void a()"}));
  EXPECT_EQ(result.native_methods_name, (std::vector<std::string>{"c", "a"}));
}

TEST_F(JavaClassParserFiles, NonNativeMethodsAreNeverDecoded) {
  ClassBuilder b;
  // Names and descriptors that would all fail if they were looked at.
  b.header().u2(3).utf8("(Q").u1(3).u4(0).class_head();
  // The first method is named by an integer entry, the second has one as its descriptor, and the
  // third points at index 0. Resolving one of these would throw, so empty lists without an error
  // show that the native flag is tested first.
  b.u2(3).u2(0x0001).u2(2).u2(1).u2(0).u2(0x0002).u2(1).u2(2).u2(0).u2(0).u2(0).u2(0).u2(0);
  const JavaClassFile result = JavaClassParser::parse_java_class_file(dir_.write("A.class", b.bytes()).string());
  EXPECT_TRUE(result.native_methods.empty());
  EXPECT_TRUE(result.native_methods_name.empty());
}

TEST_F(JavaClassParserFiles, FailuresReachTheCaller) {
  const fs::path bad = dir_.write("Bad.class", "\xCA\xFE\xBA\xBF\x00\x00\x00\x34");
  EXPECT_EQ(error_of([&] { JavaClassParser::parse_java_class_file(bad.string()); }), "Not a Java class file");
  const fs::path short_file = dir_.write("Short.class", "abc");
  EXPECT_EQ(error_of([&] { JavaClassParser::parse_java_class_file(short_file.string()); }), "unpack file error");
  // A path that exists but is a directory is an error of the system and not of the format, so it
  // arrives as std::system_error. Code that catches only ClassFileError around this call does not
  // cover it.
  EXPECT_THROW(JavaClassParser::parse_java_class_file(dir_.path().string()), std::system_error);
}

TEST_F(JavaClassParserFiles, MissingFileIsLoggedAndGivesEmptyLists) {
  // Must exist before the parser runs, or the warning would be written before anything records it.
  const test::LogCapture log(dir_.path() / "logs");
  const std::string missing = (dir_.path() / "none" / "A.class").string();
  const JavaClassFile result = JavaClassParser::parse_java_class_file(missing);
  // A missing file is no error for the caller: the result carries the requested path and is
  // otherwise empty, and only the log tells it apart from a class without native methods.
  EXPECT_EQ(result, (JavaClassFile{missing, {}, {}, "", {}, {}}));
  const std::string text = log.text();
  EXPECT_NE(text.find("[WARNING] File not found. Real_path:" + missing + "."), std::string::npos) << text;
}

// ---------------------------------------------------------------- javac

TEST_F(JavaClassParserFiles, ClassesCompiledByJavac) {
  const std::string source = R"(package p;
import java.io.IOException;
import java.util.List;
import java.util.Map;
public class Natives {
  static final long BIG = 1234567890123L;
  static final double HALF = 0.5;
  static final String ODD = "a\0b\uD83D\uDE00";
  public static native boolean m(int a, long[] b, String c, Object[][] d) throws IOException;
  private native <T extends Number> List<T> generic(Map<String, List<T>> m, T... xs) throws IOException, InterruptedException;
  protected final synchronized native int[][] arrays(char[] c, double d);
  public int notNative(int x) { return x + (int) BIG; }
  native void plain();
  native void f\uD835\uDC65();
  public Natives() {}
  public static class Inner { public native Inner[] inner(Map.Entry<String, Integer> e); }
}
)";
  dir_.write("src/p/Natives.java", source);
  const fs::path out = dir_.path() / "classes";
  const ProcessResult javac = run_process({"javac", "-encoding", "UTF-8", "-d", out.string(), (dir_.path() / "src/p/Natives.java").string()},
                                          {std::chrono::minutes(5), std::nullopt});
  // A javac that is missing or fails stops the test here with its error output, so the test fails
  // and is not skipped.
  ASSERT_TRUE(javac.ok()) << javac.err;

  const JavaClassFile outer = JavaClassParser::parse_java_class_file((out / "p/Natives.class").string());
  // Generics are gone from the class file: List<T> appears as java.util.List, and T... becomes
  // java.lang.Number[] because T is bounded by Number. The constructor and notNative are absent
  // since they are not native.
  EXPECT_EQ(outer.native_methods,
            (std::vector<std::string>{
                "public static native boolean m(int,long[],java.lang.String,java.lang.Object[][]) throws java.io.IOException",
                "private native varargs java.util.List generic(java.util.Map,java.lang.Number[]) throws "
                "java.io.IOException,java.lang.InterruptedException",
                "protected final native synchronized int[][] arrays(char[],double)",
                "native void plain()",
                // The supplementary letter is stored in the six-byte form, which the second try drops.
                "native void f()",
            }));
  EXPECT_EQ(outer.native_methods_name, (std::vector<std::string>{"m", "generic", "arrays", "plain", "f"}));

  const JavaClassFile inner = JavaClassParser::parse_java_class_file((out / "p/Natives$Inner.class").string());
  EXPECT_EQ(inner.native_methods, (std::vector<std::string>{"public native p.Natives$Inner[] inner(java.util.Map$Entry)"}));
  EXPECT_EQ(inner.native_methods_name, (std::vector<std::string>{"inner"}));
}

// The JNI names of the natives are the ones javac writes into the C headers
// it generates (-h): short names, long names for overloads, every escape.
TEST_F(JavaClassParserFiles, JniNamesAreThoseOfJavacHeaders) {
  const std::string source = R"(package p_q;
public class Jni_Names {
  public native int sum(int a, int b);
  public native long sum(long a, long b);
  public native void take(String[] s, java.util.List<String> l, int[][] m, char c);
  native void take(Object o);
  static native void under_score_$();
  native void caf\u00e9\u4e2d();
  public static class In$ner { public native byte[] get(); }
}
)";
  dir_.write("src/p_q/Jni_Names.java", source);
  const fs::path out = dir_.path() / "classes";
  const fs::path headers = dir_.path() / "headers";
  const ProcessResult javac =
      run_process({"javac", "-encoding", "UTF-8", "-h", headers.string(), "-d", out.string(),
                   (dir_.path() / "src/p_q/Jni_Names.java").string()},
                  {std::chrono::minutes(5), std::nullopt});
  ASSERT_TRUE(javac.ok()) << javac.err;

  std::set<std::string> expected;
  for (const auto& header : fs::directory_iterator(headers)) {
    std::istringstream lines(test::read_file(header.path()));
    for (std::string line; std::getline(lines, line);) {
      // In the generated headers the function name ends the line that holds "JNICALL ", and the
      // parameters start on the next. Skipping the eight characters of the mark leaves just the
      // name.
      const std::size_t at = line.find("JNICALL ");
      if (at != std::string::npos) expected.insert(line.substr(at + 8));
    }
  }
  // Two sum, two take, under_score_$, the method with non-ASCII letters, and get in the nested
  // class make seven. The check guards against a change in the header format that would leave the
  // set empty and the comparison without meaning.
  ASSERT_EQ(expected.size(), 7u);

  std::set<std::string> found;
  for (const char* name : {"p_q/Jni_Names.class", "p_q/Jni_Names$In$ner.class"}) {
    const JavaClassFile parsed = JavaClassParser::parse_java_class_file((out / name).string());
    // The two lists run in parallel, and index i must mean the same method in both, because the
    // long name is built from a name and its descriptor.
    ASSERT_EQ(parsed.native_methods_name.size(), parsed.native_methods_descriptor.size());
    for (std::size_t i = 0; i < parsed.native_methods_name.size(); ++i) {
      const std::string& method = parsed.native_methods_name[i];
      const std::string short_name = jni_short_name(parsed.class_name, method);
      const std::string long_name = jni_long_name(parsed.class_name, method, parsed.native_methods_descriptor[i]);
      // javac names an overloaded method by its long name only.
      found.insert(expected.count(short_name) != 0 ? short_name : long_name);
    }
  }
  // Comparing whole sets works both ways. A name that was mangled wrongly is in neither form among
  // the expected ones, so its long form goes into the found set and the sets differ.
  EXPECT_EQ(found, expected);
}

TEST_F(JavaClassParserFiles, LibrariesLoadedByNameAreNoted) {
  dir_.write("src/p/Loader.java", R"(package p;
public class Loader {
  static final String KEY = "java.library.path";
  static { System.loadLibrary("netty_transport_native_epoll"); Runtime.getRuntime().loadLibrary("snappy-1.1"); }
  static String describe() { return "not a library name"; }
}
)");
  dir_.write("src/p/Quiet.java", "package p;\npublic class Quiet { String s = \"snappyjava\"; }\n");
  const fs::path out = dir_.path() / "classes";
  const ProcessResult javac =
      run_process({"javac", "-d", out.string(), (dir_.path() / "src/p/Loader.java").string(),
                   (dir_.path() / "src/p/Quiet.java").string()},
                  {std::chrono::minutes(5), std::nullopt});
  ASSERT_TRUE(javac.ok()) << javac.err;
  const JavaClassFile loader = JavaClassParser::parse_java_class_file((out / "p/Loader.class").string());
  // A set, because only membership is tested here and not the order in which the libraries are
  // listed.
  const std::set<std::string> names(loader.loaded_libraries.begin(), loader.loaded_libraries.end());
  EXPECT_EQ(names.count("netty_transport_native_epoll"), 1u);
  EXPECT_EQ(names.count("snappy-1.1"), 1u);
  // This string is a constant of the same class as the two library names, so a class that loads
  // libraries must not simply report each string it holds.
  EXPECT_EQ(names.count("not a library name"), 0u);
  // A class that loads nothing names nothing, whatever its strings.
  EXPECT_TRUE(JavaClassParser::parse_java_class_file((out / "p/Quiet.class").string()).loaded_libraries.empty());
}

TEST(JniName, Escapes) {
  struct Case {
    std::string text;
    std::string mangled;
  };
  // '/' becomes "_", while '_', ';' and '[' become "_1", "_2" and "_3". Other characters turn into
  // "_0" and four lower-case hex digits per UTF-16 unit, so U+1D465 gives two groups, d835 and
  // dc65. A byte that is not valid UTF-8 is written by its own value, ff as "_000ff".
  for (const Case& c : std::vector<Case>{{"a/b/C", "a_b_C"},
                                         {"a_b", "a_1b"},
                                         {"[Ljava/lang/String;", "_3Ljava_lang_String_2"},
                                         {"A$B", "A_00024B"},
                                         {"caf\u00e9", "caf_000e9"},
                                         {"\U0001D465", "_0d835_0dc65"},
                                         {std::string("x\xff", 2), "x_000ff"},
                                         {"", ""}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(jni_mangle(c.text), c.mangled);
  }
  EXPECT_EQ(jni_short_name("p/A", "run"), "Java_p_A_run");
  // The arguments follow two underscores and are mangled as one text: "I", then "[" as "_3", "J",
  // the class with its slashes replaced, and ";" as "_2". The return type V is not part of the
  // name.
  EXPECT_EQ(jni_long_name("p/A", "run", "(I[JLjava/lang/String;)V"), "Java_p_A_run__I_3JLjava_lang_String_2");
  EXPECT_EQ(jni_long_name("p/A", "run", "()V"), "Java_p_A_run__");
  // A descriptor without brackets is treated like one without arguments. The function does not
  // throw, so the result alone does not tell the two apart.
  EXPECT_EQ(jni_long_name("p/A", "run", "broken"), "Java_p_A_run__");
}

// ---------------------------------------------------------------- hostile sizes

TEST_F(JavaClassParserFiles, SmallFilesCannotExpandIntoHugeTexts) {
  // Close to the largest size the two-byte length of a text entry can hold, 65,535. The cost lies
  // in reuse: the name is stored once, but two bytes are enough to name it again.
  const std::string long_name(60000, 'n');
  // Pool: 1 the long name, 2 "()V", 3 "Exceptions", 4 class naming 1.
  auto pool = [&](ClassBuilder& b) { b.header().u2(5).utf8(long_name).utf8("()V").utf8("Exceptions").klass(1).class_head(); };

  // 20,000 exception entries, each two bytes naming a 60,000-byte class name.
  ClassBuilder throwing;
  pool(throwing);
  // The file is about 100 KB, yet its throws clause would run to 20,000 * 60,000 = 1.2 billion
  // characters. Name and descriptor both use the short entry 2, so the exceptions alone have to
  // trigger the limit.
  throwing.u2(1).u2(0x0100).u2(2).u2(2).u2(1).attribute(3, exceptions_body(std::vector<unsigned>(20000, 4)));
  const fs::path throwing_file = dir_.write("Throwing.class", throwing.bytes());
  EXPECT_NE(error_of([&] { JavaClassParser::parse_java_class_file(throwing_file.string()); }).find("exceed"), std::string::npos);

  // 300 native methods sharing the long name.
  ClassBuilder many;
  pool(many);
  // Each method text here is about 60,000 characters, less than the one of some 180,000 that is
  // accepted further down. Only the sum, 300 * 60,000 = 18 million, is too large, so the limit has
  // to count across methods.
  many.u2(300);
  for (int k = 0; k < 300; ++k) many.u2(0x0100).u2(1).u2(2).u2(0);
  const fs::path many_file = dir_.write("Many.class", many.bytes());
  EXPECT_NE(error_of([&] { JavaClassParser::parse_java_class_file(many_file.string()); }).find("exceed"), std::string::npos);

  // Below the bound the same shapes are reported in full.
  ClassBuilder few;
  pool(few);
  // The first method uses the long name three times, once as its own and twice after "throws", and
  // the second uses it once. Some 240,000 characters in total must come back uncut.
  few.u2(2).u2(0x0100).u2(1).u2(2).u2(1).attribute(3, exceptions_body({4, 4})).u2(0x0100).u2(1).u2(2).u2(0);
  const JavaClassFile result = JavaClassParser::parse_java_class_file(dir_.write("Few.class", few.bytes()).string());
  ASSERT_EQ(result.native_methods.size(), 2u);
  EXPECT_EQ(result.native_methods[0], "native void " + long_name + "() throws " + long_name + "," + long_name);
  EXPECT_EQ(result.native_methods_name[1], long_name);
}

// ---------------------------------------------------------------- the in-memory reader

namespace {

// The answer of a reader, or none when it fails with ClassFileError.
std::optional<JavaClassFile> answer_of(const std::function<JavaClassFile()>& call) {
  // Only ClassFileError counts as a failure that both readers may share. Another exception type
  // escapes and fails the test, even if both readers would throw it.
  try {
    return call();
  } catch (const ClassFileError&) {
    return std::nullopt;
  }
}

std::optional<JavaClassFile> by_bytes(const std::string& bytes) {
  // The path label must equal the one set in by_stream, because whole results are compared and the
  // path is part of them.
  return answer_of([&] { return JavaClassParser::parse_java_class_bytes(bytes, "p/X.class"); });
}

std::optional<JavaClassFile> by_stream(const std::string& bytes) {
  return answer_of([&] {
    MemoryStreamBuf buffer(bytes);
    JavaClassFile named;
    named.path = "p/X.class";
    return JavaClassParser::parse_java_class_stream(buffer, std::move(named));
  });
}

// The in-memory reader decodes only what the answer needs, yet must answer
// (or fail) as the full decoder does.
void expect_same_answer(const std::string& bytes, const std::string& label) {
  const std::optional<JavaClassFile> fast = by_bytes(bytes);
  const std::optional<JavaClassFile> full = by_stream(bytes);
  // Both must succeed or both must fail. The messages are not compared, so the readers may notice
  // different errors first in the same broken input.
  ASSERT_EQ(fast.has_value(), full.has_value()) << label;
  if (fast) {
    EXPECT_EQ(*fast, *full) << label;
  }
}

}  // namespace

TEST_F(JavaClassParserFiles, InMemoryReaderAnswersAsTheFullDecoder) {
  // Built shapes: natives with and without exceptions, odd pools, failures.
  std::vector<std::pair<std::string, std::string>> shapes = {
      {"one native", one_method_class({})},
      {"not native", one_method_class({0x0001, "f", "(Q)V", {}, ""})},
      {"init", one_method_class({0x0101, "<init>", "(IJ)V", {}, ""})},
      {"exceptions", one_method_class({0x0100, "f", "()V", {{3, exceptions_body({4, 6})}}, ""})},
      {"later exceptions win", one_method_class({0x0100, "f", "()V", {{3, exceptions_body({6})}, {3, exceptions_body({4})}}, ""})},
      {"exceptions short", one_method_class({0x0100, "f", "()V", {{3, std::string("\x00\x02\x00\x04", 4)}}, ""})},
      {"exceptions body of one byte", one_method_class({0x0100, "f", "()V", {{3, std::string("\x00", 1)}}, ""})},
      {"exception index 0", one_method_class({0x0100, "f", "()V", {{3, exceptions_body({0})}}, ""})},
      {"exception a text", one_method_class({0x0100, "f", "()V", {{3, exceptions_body({1})}}, ""})},
      {"exception out of range", one_method_class({0x0100, "f", "()V", {{3, exceptions_body({99})}}, ""})},
      {"bad descriptor", one_method_class({0x0100, "f", "(Q)V", {}, ""})},
      {"unterminated descriptor", one_method_class({0x0100, "f", "(IV", {}, ""})},
      {"name not valid UTF-8", one_method_class({0x0100, std::string("f\xC0\x80g\xFF", 5), "()V", {}, ""})},
      {"trailer", one_method_class({0x0100, "f", "()V", {}, std::string(1000, '\xAB')})},
  };
  {
    // A long and a double, the last in the last slot; a string chain; a class
    // that loads libraries and names itself through a chain of classes.
    ClassBuilder b;
    // Slots: 1 "loadLibrary", 2 string of 3, 3 "snappyjava", 4 long (5), 6 string of 1, 7 "p/Me",
    // 8 class of 7, 9 "n", 10 "()V", 11 string of 12, 12 class of 1, 13 double. Count 14 leaves no
    // slot for the double's placeholder, and string 11 reaches its text only through a class.
    b.header().u2(14).utf8("loadLibrary").u1(8).u2(3).utf8("snappyjava").u1(5).u8(1).u1(8).u2(1);
    b.utf8("p/Me").klass(7).utf8("n").utf8("()V").u1(8).u2(12).klass(1).u1(6).u8(2);
    b.u2(0x21).u2(8).u2(0).u2(0).u2(1).u2(0).u2(9).u2(10).u2(1).attribute(9, "x");
    b.u2(1).u2(0x0100).u2(9).u2(10).u2(0);
    shapes.emplace_back("wide entries and strings", b.bytes());
    ClassBuilder self_loop;
    // Classes 1 and 2 name each other, and entry 1 is both the class itself and the name of the
    // native method. Both readers must get out of the loop and reach the same outcome.
    self_loop.header().u2(4).klass(2).klass(1).utf8("()V").u2(0x21).u2(1).u2(0).u2(0).u2(0);
    self_loop.u2(1).u2(0x0100).u2(1).u2(3).u2(0);
    shapes.emplace_back("classes naming each other", self_loop.bytes());
    ClassBuilder loading;
    // The stored bytes are not "loadLibrary" but become it once FF is dropped in decoding. A
    // reader that compares raw bytes would miss the match. String 5 points at index 9, beyond the
    // pool, so the readers must also agree on a bad reference.
    loading.header().u2(6).utf8(std::string("loadLib\xFFrary", 12)).u1(8).u2(3).utf8("z").u1(8).u2(1).u1(8).u2(9);
    loading.class_head().u2(0);
    shapes.emplace_back("loadLibrary after decoding", loading.bytes());
  }
  // Classes javac writes, with natives, exceptions, generics and loadLibrary.
  dir_.write("src/p/Natives.java", R"(package p;
import java.io.IOException;
import java.util.List;
import java.util.Map;
public class Natives {
  static final long BIG = 1234567890123L;
  static final double HALF = 0.5;
  static final String ODD = "a\0b\uD83D\uDE00";
  static { System.loadLibrary("natives-1"); }
  public static native boolean m(int a, long[] b, String c, Object[][] d) throws IOException;
  private native <T extends Number> List<T> generic(Map<String, List<T>> m, T... xs) throws IOException, InterruptedException;
  native void f\uD835\uDC65();
  public int notNative(int x) { return x + (int) BIG; }
}
)");
  const fs::path out = dir_.path() / "classes";
  const ProcessResult javac = run_process({"javac", "-encoding", "UTF-8", "-d", out.string(), (dir_.path() / "src/p/Natives.java").string()},
                                          {std::chrono::minutes(5), std::nullopt});
  ASSERT_TRUE(javac.ok()) << javac.err;
  const std::string compiled = test::read_file(out / "p/Natives.class");
  shapes.emplace_back("javac", compiled);

  // The compiled class is read in full: natives, exceptions, libraries, name.
  const std::optional<JavaClassFile> natives = by_bytes(compiled);
  // Needed before the comparisons below: two readers that both failed on this class would still
  // count as agreeing.
  ASSERT_TRUE(natives.has_value());
  EXPECT_EQ(natives->class_name, "p/Natives");
  EXPECT_EQ(natives->native_methods_name, (std::vector<std::string>{"m", "generic", "f"}));
  EXPECT_EQ(natives->native_methods.at(0),
            "public static native boolean m(int,long[],java.lang.String,java.lang.Object[][]) throws java.io.IOException");
  // The list is exact: ODD is a string constant of the same class and must not show up as a
  // library.
  EXPECT_EQ(natives->loaded_libraries, (std::vector<std::string>{"natives-1"}));

  // A shape of n bytes leads to 1 + 4n comparisons: the whole, n cuts and three changes per byte.
  // Long shapes therefore cost time quickly, since each comparison runs both readers.
  for (const auto& [label, bytes] : shapes) {
    expect_same_answer(bytes, label);
    // Every cut of it, and every byte changed in three ways.
    for (std::size_t n = 0; n < bytes.size(); ++n) expect_same_answer(bytes.substr(0, n), label + " cut at " + std::to_string(n));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      // XOR with a nonzero value always changes the byte: 0xFF inverts it, 0x01 moves it by one,
      // 0x80 flips the top bit. Flags 0x0101 with 0x01 applied to the high byte become 0x0001, so
      // the method stops being native and both readers have to leave it out.
      for (const unsigned char flip : {0xFF, 0x01, 0x80}) {
        // A fresh copy for each change, so that exactly one byte differs from the original shape
        // and the label points at it.
        std::string changed = bytes;
        changed[i] = static_cast<char>(static_cast<unsigned char>(changed[i]) ^ flip);
        expect_same_answer(changed, label + " byte " + std::to_string(i) + " ^ " + std::to_string(flip));
      }
    }
  }
}
