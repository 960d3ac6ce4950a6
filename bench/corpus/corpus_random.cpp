/*
 * Turns the number stream of an Rng into sizes, filler bytes and text in several formats. The text
 * functions build on one another: single words come from WORDS, are joined into phrases and
 * identifiers, and these fill sentences, properties, XML and HTML. The state lives in the caller's
 * Rng, so an added or removed draw shifts everything taken from that generator afterwards. The
 * document builders test the size between whole sentences, lines or elements, so a result reaches
 * the requested bytes and usually runs past them.
 */
#include "corpus_random.h"

#include <cmath>
#include <vector>

namespace kavrin::corpus {

namespace {

constexpr std::string_view WORDS[] = {
    "account",  "adapter",  "agent",    "alert",    "archive",  "array",    "asset",    "audit",    "balance",
    "batch",    "binding",  "block",    "broker",   "buffer",   "bundle",   "cache",    "channel",  "check",
    "client",   "cluster",  "codec",    "column",   "command",  "commit",   "config",   "connect",  "context",
    "control",  "cursor",   "customer", "data",     "debug",    "default",  "delta",    "device",   "digest",
    "domain",   "driver",   "element",  "engine",   "entity",   "entry",    "event",    "export",   "factory",
    "feature",  "field",    "filter",   "format",   "frame",    "gateway",  "graph",    "group",    "handler",
    "header",   "helper",   "history",  "import",   "index",    "input",    "instance", "invoice",  "item",
    "job",      "journal",  "kernel",   "key",      "label",    "layer",    "ledger",   "limit",    "link",
    "listener", "loader",   "local",    "lock",     "logger",   "manager",  "mapper",   "matrix",   "member",
    "message",  "meta",     "metric",   "model",    "module",   "monitor",  "node",     "notice",   "object",
    "offset",   "option",   "order",    "output",   "packet",   "page",     "parser",   "partner",  "path",
    "payment",  "peer",     "pipeline", "policy",   "pool",     "port",     "profile",  "provider", "proxy",
    "query",    "queue",    "range",    "reader",   "record",   "region",   "registry", "report",   "request",
    "resource", "response", "result",   "route",    "rule",     "runner",   "schema",   "scope",    "search",
    "segment",  "sender",   "sequence", "server",   "service",  "session",  "setting",  "shard",    "signal",
    "snapshot", "source",   "state",    "status",   "storage",  "store",    "stream",   "task",     "tenant",
    "token",    "topic",    "trace",    "tracker",  "update",   "user",     "value",    "vault",    "view",
    "window",   "worker",   "writer",   "zone",     "vendor",   "weight",   "venue"};

}  // namespace

// The top 53 bits of a draw, which a double holds exactly, become a unit in [0, 1), and the result
// is lo * (hi / lo)^unit, cut to an integer. With lo 10 and hi 81, a unit of 0.5 gives 10 *
// sqrt(8.1), so 28: half the results lie in the lowest quarter of the range. lo must not be 0, as
// it is a divisor here.
std::size_t Rng::log_uniform(std::size_t lo, std::size_t hi) {
  const double unit = static_cast<double>(next() >> 11) * 0x1.0p-53;
  const double value = static_cast<double>(lo) * std::exp(unit * std::log(static_cast<double>(hi) / static_cast<double>(lo)));
  return static_cast<std::size_t>(value);
}

// One draw serves eight bytes, lowest byte first. Shifting the bits out instead of copying memory
// keeps the byte order the same on any machine. For n = 20 there are three draws, and the last
// gives just four bytes.
void Rng::fill(std::string& out, std::size_t n) {
  const std::size_t start = out.size();
  out.resize(start + n);
  for (std::size_t at = start; at < out.size(); at += 8) {
    std::uint64_t bits = next();
    for (std::size_t i = at; i < at + 8 && i < out.size(); ++i, bits >>= 8) out[i] = static_cast<char>(bits & 0xFF);
  }
}

// The loop variable is unsigned so that bytes above 127 are not sign-extended before the xor,
// which would make the hash depend on the platform's char.
std::uint64_t seed_of(std::string_view label) {
  std::uint64_t hash = 0xCBF29CE484222325ull;  // FNV-1a, then one splitmix step to spread it
  for (unsigned char c : label) hash = (hash ^ c) * 0x100000001B3ull;
  return Rng(hash).next();
}

// Plain ASCII arithmetic, independent of the locale; empty text and text that starts with anything
// but a to z come back unchanged.
std::string capitalised(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

// Skewed towards the front of the list, as word use is.
std::string word(Rng& rng) {
  constexpr std::size_t count = std::size(WORDS);
  // The inner draw picks a limit from 1 to count, the outer an index below it. Index 0 can come
  // from any limit, the last index from the highest limit alone. The + 1 keeps the limit above 0.
  return std::string(WORDS[rng.below(rng.below(count) + 1)]);
}

std::string words(Rng& rng, int count, char separator) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i) out += separator;
    out += word(rng);
  }
  return out;
}

// The first word is drawn whatever parts says, so 0 and 1 both give one word.
std::string camel(Rng& rng, int parts, bool capital) {
  std::string out = capital ? capitalised(word(rng)) : word(rng);
  for (int i = 1; i < parts; ++i) out += capitalised(word(rng));
  return out;
}

std::string prose(Rng& rng, std::size_t bytes) {
  std::string out;
  std::size_t line = 0;
  while (out.size() < bytes) {
    std::string sentence = capitalised(words(rng, rng.between(5, 14))) + ". ";
    line += sentence.size();
    out += sentence;
    // The trailing space becomes the line break, so the length stays as counted. The test follows
    // a whole sentence, so lines run past 64 bytes.
    if (line > 64) {
      out.back() = '\n';
      line = 0;
    }
  }
  return out;
}

std::string properties_text(Rng& rng, std::size_t bytes) {
  // Keys of one file share a few prefixes, as real ones do.
  std::vector<std::string> prefixes;
  for (int i = rng.between(2, 5); i > 0; --i) prefixes.push_back(words(rng, rng.between(1, 2), '.'));
  std::string out = "# " + capitalised(words(rng, 4)) + "\n";
  while (out.size() < bytes) {
    if (rng.chance(0.1)) out += "\n# " + capitalised(words(rng, rng.between(3, 8))) + "\n";
    out += rng.pick(prefixes) + '.' + words(rng, rng.between(1, 2), '.') + '=';
    switch (rng.below(4)) {
      // A limit from 1 to 10000 and then a number below it: values from 0 to 9999, with small ones
      // much more frequent.
      case 0: out += std::to_string(rng.below(rng.below(10000) + 1)); break;
      case 1: out += rng.chance(0.5) ? "true" : "false"; break;
      // The reference joins a known prefix to a fresh word, so the key it names need not exist in
      // the text.
      case 2: out += "${" + rng.pick(prefixes) + '.' + word(rng) + "}"; break;
      default: out += capitalised(words(rng, rng.between(2, 9))); break;
    }
    out += '\n';
  }
  return out;
}

std::string xml_text(Rng& rng, std::size_t bytes) {
  // A small vocabulary of elements per document, used over and over.
  std::vector<std::string> outer;
  std::vector<std::string> inner;
  for (int i = rng.between(2, 4); i > 0; --i) outer.push_back(word(rng));
  for (int i = rng.between(3, 6); i > 0; --i) inner.push_back(camel(rng, 2, false));
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configuration>\n";
  // The closing tag is added after the loop and is not counted towards the target. Names and
  // values are built from lower-case words, so nothing needs escaping.
  while (out.size() < bytes) {
    const std::string& element = rng.pick(outer);
    out += "  <" + element + " name=\"" + words(rng, 2, '-') + "\" enabled=\"" + (rng.chance(0.7) ? "true" : "false") + "\">\n";
    for (int i = rng.between(1, 5); i > 0; --i) {
      const std::string& child = rng.pick(inner);
      out += "    <" + child + ">" + words(rng, rng.between(1, 3), '.') + "</" + child + ">\n";
    }
    out += "  </" + element + ">\n";
  }
  return out + "</configuration>\n";
}

std::string html_text(Rng& rng, std::size_t bytes) {
  std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n  <meta charset=\"utf-8\">\n  <title>" +
                    capitalised(words(rng, 3)) + "</title>\n  <link rel=\"stylesheet\" href=\"css/site.css\">\n</head>\n<body>\n";
  while (out.size() < bytes) {
    out += "  <div class=\"" + words(rng, 2, '-') + "\">\n    <h2>" + capitalised(words(rng, 3)) + "</h2>\n    <p>" +
           prose(rng, rng.log_uniform(60, 400)) + "</p>\n";
    if (rng.chance(0.4))
      out += "    <a href=\"/" + words(rng, 2, '/') + "\">" + capitalised(words(rng, 2)) + "</a>\n";
    out += "  </div>\n";
  }
  return out + "</body>\n</html>\n";
}

}  // namespace kavrin::corpus
