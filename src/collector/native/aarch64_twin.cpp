#include "collector/native/aarch64_twin.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string_view>

#include "base/unique_fd.h"
#include "collector/elf/elf_reader.h"

namespace kavrin::native {

namespace fs = std::filesystem;

namespace {

// A path names only so many machines; this bounds the probes of a hostile one.
constexpr std::size_t MAX_CANDIDATES = 64;

struct MachineWord {
  std::string_view word;
  std::vector<std::string_view> arm;
};

// How packages spell x86-64 in folder and file names, and how the same
// packages spell its aarch64 counterpart.
const std::vector<MachineWord>& machine_words() {
  static const std::vector<MachineWord> words = {
      {"x86_64", {"aarch64", "arm64"}},
      {"x86-64", {"aarch64", "arm64"}},
      {"amd64", {"arm64", "aarch64"}},
      {"x64", {"arm64"}},
  };
  return words;
}

// Folders beside a binary that hold another machine's build of it.
constexpr std::string_view ARM_FOLDERS[] = {"aarch64", "arm64", "linux-arm64", "linux-aarch64", "aarch64-linux-gnu"};

bool word_character(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// The name with every whole occurrence of word replaced; the name itself
// when it holds none.
std::string replace_word(std::string_view name, std::string_view word, std::string_view replacement) {
  std::string out;
  std::size_t from = 0;
  std::size_t at = 0;
  while ((at = name.find(word, at)) != std::string_view::npos) {
    const bool starts = at == 0 || !word_character(name[at - 1]);
    const std::size_t end = at + word.size();
    const bool ends = end == name.size() || !word_character(name[end]);
    if (starts && ends) {
      out.append(name.substr(from, at - from));
      out.append(replacement);
      from = end;
    }
    at = end;
  }
  out.append(name.substr(from));
  return out;
}

bool is_aarch64_binary(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.open()) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const std::optional<elf::ElfFile> file =
      elf::ElfFile::open_loadable(elf::file_source(fd.get(), static_cast<std::uint64_t>(st.st_size)));
  return file && file->machine() == EM_AARCH64;
}

}  // namespace

std::vector<std::string> aarch64_twin_candidates(const std::string& path) {
  const fs::path file = fs::path(path).lexically_normal();
  std::vector<std::string> parts;
  for (const fs::path& part : file) parts.push_back(part.string());
  std::vector<std::string> candidates;
  const auto add = [&](const fs::path& candidate) {
    const std::string text = candidate.string();
    if (text == file.string() || candidates.size() >= MAX_CANDIDATES) return;
    if (std::find(candidates.begin(), candidates.end(), text) == candidates.end()) candidates.push_back(text);
  };
  const auto with_part = [&](std::size_t index, const std::string& replacement) {
    fs::path candidate;
    for (std::size_t k = 0; k < parts.size(); ++k) candidate /= k == index ? replacement : parts[k];
    return candidate;
  };
  // Nearest first: the file's own name, the folders beside it, then each
  // folder upward whose name spells the machine.
  if (!parts.empty()) {
    for (const MachineWord& word : machine_words())
      for (const std::string_view arm : word.arm) add(with_part(parts.size() - 1, replace_word(parts.back(), word.word, arm)));
  }
  for (const std::string_view folder : ARM_FOLDERS) add(file.parent_path() / folder / file.filename());
  for (std::size_t index = parts.size() >= 2 ? parts.size() - 1 : 0; index-- > 1;) {
    for (const MachineWord& word : machine_words())
      for (const std::string_view arm : word.arm) add(with_part(index, replace_word(parts[index], word.word, arm)));
  }
  return candidates;
}

std::optional<std::string> aarch64_twin(const std::string& path) {
  for (const std::string& candidate : aarch64_twin_candidates(path))
    if (is_aarch64_binary(candidate)) return candidate;
  return std::nullopt;
}

}  // namespace kavrin::native
