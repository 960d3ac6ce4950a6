#include "collector/util/host_util.h"

#include <chrono>

#include "cmd/log/logger_generator.h"
#include "collector/util/process_runner.h"
#include "collector/util/text_util.h"

namespace kavrin {

std::string get_host_ip() {
  static constexpr const char* DEFAULT_IP = "127.0.0.1";
  ProcessOptions options;
  options.timeout = std::chrono::seconds(10);
  const ProcessResult result = run_process({"hostname", "-I"}, options);
  if (!result.ok()) {
    LoggerGenerator::warn("Failed to get host ip.", LoggerGenerator::BOTH);
    return DEFAULT_IP;
  }
  for (const std::string& word : py_split(decode_utf8_dropping(result.out))) {
    if (word != DEFAULT_IP) return word;
  }
  return DEFAULT_IP;
}

}  // namespace kavrin
