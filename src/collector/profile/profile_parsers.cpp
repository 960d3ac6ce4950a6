#include "collector/profile/profile_parsers.h"

#include <sys/stat.h>

#include <map>
#include <sstream>
#include <stdexcept>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/parser.h>

#include "base/text_util.h"
#include "collector/profile/profile_files.h"
#include "log/logger_generator.h"

namespace kavrin {

namespace {

// Entries an alias may add by expanding what it names; a billion-laughs file
// stops here instead of filling the memory.
constexpr std::size_t MAX_REPLAYED_EVENTS = 200'000;
constexpr std::size_t MAX_RECORDED_EVENTS = 4'000'000;

struct YamlShapeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class EventKind { SCALAR, NUL, ALIAS, SEQ_START, SEQ_END, MAP_START, MAP_END };

struct Event {
  EventKind kind;
  std::size_t line = 0;  // 0-based, as the parser marks it
  std::string value;     // scalar text
  YAML::anchor_t anchor = 0;
  bool written_null = false;  // "~" or "null" written out, not left empty
};

// Walks the events of one stream and emits an entry for each scalar, with
// the keys of the mappings above it. Anchored collections are recorded so
// that aliases to them can be walked again.
class EntryBuilder : public YAML::EventHandler {
 public:
  EntryBuilder(const std::string& text, const std::string& path, std::vector<ProfileEntry>& out)
      : text_(text), path_(path), out_(out) {}

  void OnDocumentStart(const YAML::Mark&) override { frames_.clear(); }
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    Event event{EventKind::NUL, static_cast<std::size_t>(mark.line), "", anchor, false};
    // The parser reports "~", "null" and a missing value alike; the text tells them apart.
    if (mark.pos >= 0 && static_cast<std::size_t>(mark.pos) < text_.size()) {
      const std::string_view rest = std::string_view(text_).substr(static_cast<std::size_t>(mark.pos));
      for (const std::string_view word : {"~", "null", "Null", "NULL"}) {
        if (!starts_with(rest, word)) continue;
        const std::string_view after = rest.substr(word.size());
        if (after.empty() || std::string_view(" \t\r\n,]}#").find(after.front()) != std::string_view::npos) {
          event.value = std::string(word);
          event.written_null = true;
        }
        break;
      }
    }
    feed(event, true);
  }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    feed({EventKind::ALIAS, static_cast<std::size_t>(mark.line), "", anchor, false}, true);
  }
  void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor, const std::string& value) override {
    feed({EventKind::SCALAR, static_cast<std::size_t>(mark.line), value, anchor, false}, true);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    feed({EventKind::SEQ_START, static_cast<std::size_t>(mark.line), "", anchor, false}, true);
  }
  void OnSequenceEnd() override { feed({EventKind::SEQ_END, 0, "", 0, false}, true); }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    feed({EventKind::MAP_START, static_cast<std::size_t>(mark.line), "", anchor, false}, true);
  }
  void OnMapEnd() override { feed({EventKind::MAP_END, 0, "", 0, false}, true); }

 private:
  enum class FrameKind { MAP, SEQ, SKIP };
  struct Frame {
    FrameKind kind;
    bool expecting_key = true;
    std::string key;
    std::size_t key_line = 0;
    std::size_t depth = 0;  // SKIP: nesting still open
  };
  struct Recording {
    YAML::anchor_t anchor;
    std::size_t depth = 0;
    std::vector<Event> events;
  };
  struct Anchored {
    bool collection = false;
    Event scalar;
    std::vector<Event> events;
  };

  void feed(const Event& event, bool from_parser) {
    if (from_parser) record(event);
    handle(event);
  }

  void record(const Event& event) {
    for (Recording& recording : recordings_) {
      recording.events.push_back(event);
      if (++recorded_ > MAX_RECORDED_EVENTS) throw YamlShapeError("too many anchored nodes");
    }
    const bool opens = event.kind == EventKind::MAP_START || event.kind == EventKind::SEQ_START;
    const bool closes = event.kind == EventKind::MAP_END || event.kind == EventKind::SEQ_END;
    if (opens && event.anchor != 0) {
      recordings_.push_back({event.anchor, 0, {}});
    }
    for (Recording& recording : recordings_) {
      if (opens) ++recording.depth;
      if (closes) --recording.depth;
    }
    while (!recordings_.empty() && recordings_.back().depth == 0 && closes) {
      Recording done = std::move(recordings_.back());
      recordings_.pop_back();
      done.events.pop_back();  // its own end; replay adds it back through the start
      Anchored anchored;
      anchored.collection = true;
      anchored.events.reserve(done.events.size() + 2);
      anchored.events.push_back(start_of_[done.anchor]);
      for (Event& e : done.events) anchored.events.push_back(std::move(e));
      anchored.events.push_back(event);
      anchors_[done.anchor] = std::move(anchored);
    }
    if (opens && event.anchor != 0) {
      Event start = event;
      start.anchor = 0;
      start_of_[event.anchor] = start;
    }
    if ((event.kind == EventKind::SCALAR || event.kind == EventKind::NUL) && event.anchor != 0) {
      Anchored anchored;
      anchored.scalar = event;
      anchored.scalar.anchor = 0;
      anchors_[event.anchor] = std::move(anchored);
    }
  }

  std::string joined_keys() const {
    std::string key;
    bool first = true;
    for (const Frame& frame : frames_) {
      if (frame.kind != FrameKind::MAP) continue;
      if (!first) key += '.';
      key += frame.key;
      first = false;
    }
    return key;
  }

  void handle(const Event& event) {
    if (!frames_.empty() && frames_.back().kind == FrameKind::SKIP) {
      Frame& skip = frames_.back();
      if (event.kind == EventKind::MAP_START || event.kind == EventKind::SEQ_START) ++skip.depth;
      if (event.kind == EventKind::MAP_END || event.kind == EventKind::SEQ_END) --skip.depth;
      if (skip.depth == 0) {
        frames_.pop_back();
        node_done();
      }
      return;
    }
    switch (event.kind) {
      case EventKind::MAP_END:
      case EventKind::SEQ_END:
        frames_.pop_back();
        node_done();
        return;
      case EventKind::ALIAS: {
        const auto it = anchors_.find(event.anchor);
        if (it == anchors_.end()) throw YamlShapeError("found undefined alias");
        if (!it->second.collection) {
          handle(it->second.scalar);
          return;
        }
        replayed_ += it->second.events.size();
        if (replayed_ > MAX_REPLAYED_EVENTS) throw YamlShapeError("aliases expand to too many nodes");
        const std::vector<Event> events = it->second.events;  // the map may grow while replaying
        for (const Event& e : events) handle(e);
        return;
      }
      default:
        break;
    }
    if (frames_.empty()) {
      if (event.kind != EventKind::MAP_START) {
        // An empty document is no entry and no error.
        if (event.kind == EventKind::NUL && !event.written_null) return;
        throw YamlShapeError("the top node of a document is not a mapping");
      }
      frames_.push_back({FrameKind::MAP, true, "", 0, 0});
      return;
    }
    Frame& top = frames_.back();
    if (top.kind == FrameKind::MAP && top.expecting_key) {
      top.expecting_key = false;
      top.key_line = event.line;
      if (event.kind == EventKind::SCALAR || event.kind == EventKind::NUL) {
        top.key = event.value;
      } else {
        top.key.clear();  // a collection as key: walked over, not recorded
        frames_.push_back({FrameKind::SKIP, true, "", 0, 1});
      }
      return;
    }
    if (event.kind == EventKind::MAP_START) {
      frames_.push_back({FrameKind::MAP, true, "", 0, 0});
      return;
    }
    if (event.kind == EventKind::SEQ_START) {
      frames_.push_back({FrameKind::SEQ, true, "", 0, 0});
      return;
    }
    ProfileEntry entry;
    entry.key = joined_keys();
    entry.value = event.value;
    // An empty value is marked at the next token; it belongs to its key's line.
    const bool empty = event.kind == EventKind::NUL && !event.written_null;
    entry.line = (empty && top.kind == FrameKind::MAP ? top.key_line : event.line) + 1;
    out_.push_back(std::move(entry));
    node_done();
  }

  // A value finished: the mapping above waits for its next key.
  void node_done() {
    if (!frames_.empty() && frames_.back().kind == FrameKind::MAP) frames_.back().expecting_key = true;
  }

  const std::string& text_;
  const std::string& path_;
  std::vector<ProfileEntry>& out_;
  std::vector<Frame> frames_;
  std::vector<Recording> recordings_;
  std::map<YAML::anchor_t, Event> start_of_;
  std::map<YAML::anchor_t, Anchored> anchors_;
  std::size_t replayed_ = 0;
  std::size_t recorded_ = 0;
};

// The message and the parser's reason, a line each: a log line holds one line.
void yaml_failure(const std::string& reason) {
  LoggerGenerator::warn("Failed to parse the YAML file.", LoggerGenerator::LOG_FILE);
  LoggerGenerator::warn(reason, LoggerGenerator::LOG_FILE);
}

}  // namespace

std::vector<ProfileEntry> parse_properties_lines(const std::vector<std::string>& lines) {
  std::vector<ProfileEntry> entries;
  std::size_t number = 0;
  for (const std::string& raw : lines) {
    ++number;
    std::string line = py_strip(raw);
    const std::size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    entries.push_back({py_strip(line.substr(0, equals)), py_strip(line.substr(equals + 1)), number});
  }
  return entries;
}

std::vector<ProfileEntry> parse_yaml_text(const std::string& text, const std::string& path) {
  std::vector<ProfileEntry> entries;
  try {
    std::istringstream in(text);
    YAML::Parser parser(in);
    EntryBuilder builder(text, path, entries);
    while (parser.HandleNextDocument(builder)) {
    }
  } catch (const YAML::Exception& e) {
    yaml_failure(e.what());
    return {};
  } catch (const YamlShapeError& e) {
    yaml_failure(path + ": " + e.what());
    return {};
  }
  return entries;
}

std::vector<ProfileEntry> parse_yaml_file(const std::filesystem::path& path) {
  const std::string shown = path.string();
  if (!ends_with(shown, ".yml") && !ends_with(shown, ".yaml")) {
    LoggerGenerator::warn(shown + ":not yml file", LoggerGenerator::LOG_FILE);
    return {};
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    LoggerGenerator::warn(shown + " not exist", LoggerGenerator::LOG_FILE);
    return {};
  }
  if (static_cast<std::uintmax_t>(st.st_size) > MAX_PROFILE_FILE_SIZE) {
    LoggerGenerator::warn(shown + " is to large", LoggerGenerator::LOG_FILE);
    return {};
  }
  std::string error;
  const std::optional<std::string> text = read_text(path, error);
  if (!text) {
    yaml_failure(shown + ": " + error);
    return {};
  }
  return parse_yaml_text(*text, shown);
}

}  // namespace kavrin
