#pragma once
// Extracted-member records and a log that also clears the exception list,
// for the tests of the archive metadata parsers.
#include <filesystem>
#include <string>

#include "collector/java/model/software_component.h"
#include "format/kavrin_json/exception_infos.h"
#include "test_support.h"

namespace kavrin::test {

// A scratch folder standing in for the folder an archive was extracted to.
class ExtractionDir : public ScratchDir {
 public:
  ExtractionDir() : ScratchDir("kavrin_metadata") {}

  // A member extracted to relative, shown in reports below content_root.
  JavaMemberInfo member(const std::string& relative, const std::string& content_root = "/opt/app.jar") const {
    return {(path() / relative).string(), content_root + "/" + relative, 0};
  }
  // The same, with the file written first.
  JavaMemberInfo extract(const std::string& relative, const std::string& bytes,
                         const std::string& content_root = "/opt/app.jar") const {
    write(relative, bytes);
    return member(relative, content_root);
  }
};

// The parsers add to the exception list as they log: both start empty and
// the list is cleared again at the end.
class ParserLog : public LogCapture {
 public:
  explicit ParserLog(const fs::path& folder) : LogCapture(folder) { ExceptionInfos::reset(); }
  ~ParserLog() { ExceptionInfos::reset(); }
  ParserLog(const ParserLog&) = delete;
  ParserLog& operator=(const ParserLog&) = delete;
};

}  // namespace kavrin::test
