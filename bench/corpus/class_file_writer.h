#pragma once
// Class files written byte by byte: version 52, a real constant pool, fields
// and methods whose Code attributes a verifier would accept (straight-line
// code, no branches, so no stack map is needed).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "corpus_random.h"

namespace kavrin::corpus {

struct NativeMethod {
  std::string name;
  std::string descriptor;
  std::uint16_t flags = 0x0101;
  std::vector<std::string> exceptions;  // internal names
};

struct ClassPlan {
  std::string name;  // internal name, com/acme/Foo
  std::string super_name = "java/lang/Object";
  std::vector<std::string> interfaces;
  std::vector<NativeMethod> natives;
  std::size_t target_size = 2000;  // bytes; met within a few dozen
};

std::string write_class_file(const ClassPlan& plan, Rng& rng);

}  // namespace kavrin::corpus
