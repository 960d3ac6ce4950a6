#pragma once
// What the statement report prints about the queried database servers.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kavrin {

struct DatabaseHostTotal {
  std::string host;              // as the connection specification writes it
  std::int64_t total_size = 0;   // bytes
  std::int64_t total_objs = 0;   // databases plus all their objects
};

struct DatabaseTotals {
  std::vector<DatabaseHostTotal> totals;  // hosts in the order they were first queried
  // host -> version label -> database name -> field label -> value
  nlohmann::ordered_json details = nlohmann::ordered_json::object();
};

}  // namespace kavrin
