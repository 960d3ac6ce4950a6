#pragma once
// Seeded randomness and invented text for the corpus. Everything the
// generator writes comes from here, so one seed gives one corpus on every
// machine (no library distributions, whose output may differ between
// standard libraries).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kavrin::corpus {

// splitmix64.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // The modulo bias is irrelevant at these ranges.
  std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : next() % n; }
  int between(int lo, int hi) { return lo + static_cast<int>(below(static_cast<std::uint64_t>(hi - lo + 1))); }
  bool chance(double p) { return static_cast<double>(next() >> 11) * 0x1.0p-53 < p; }
  // Many small, few large, as file sizes are.
  std::size_t log_uniform(std::size_t lo, std::size_t hi);
  template <typename Container>
  const auto& pick(const Container& items) {
    return items[below(std::size(items))];
  }
  // Appends n bytes that do not compress.
  void fill(std::string& out, std::size_t n);

 private:
  std::uint64_t state_;
};

// A seed named by a text, so that a thing (an artifact, an application) has
// the same bytes wherever and whenever it is generated.
std::uint64_t seed_of(std::string_view label);

// Invented but plausible text; a small vocabulary so it compresses like
// real configuration and markup.
std::string word(Rng& rng);
std::string words(Rng& rng, int count, char separator = ' ');
std::string camel(Rng& rng, int parts, bool capital);
std::string capitalised(std::string text);
std::string prose(Rng& rng, std::size_t bytes);
std::string properties_text(Rng& rng, std::size_t bytes);
std::string xml_text(Rng& rng, std::size_t bytes);
std::string html_text(Rng& rng, std::size_t bytes);

}  // namespace kavrin::corpus
