/*
 * Drives an end-to-end test tool over its standard streams: every input line is a command answered
 * by one line of JSON, until input ends. The tool's body runs inside run_e2e_tool, which turns an
 * exception into exit code 1.
 */
#include "zoq/testing/e2e_tool.hpp"

#include <cstdio>
#include <exception>
#include <iostream>
#include <nlohmann/json.hpp>

namespace zoq::testing {

using nlohmann::ordered_json;

ordered_json served_repository_json(const HttpsServer& server, const SignedMirror& signed_) {
  return {{"url", server.base_url()},
          {"trustedRoot", signed_.trusted_root.string()},
          {"caFile", server.ca_file().string()}};
}

// std::endl flushes, so a driver waiting on a pipe gets the answer before it sends the next
// command.
void print_json_line(const ordered_json& value) { std::cout << value.dump() << std::endl; }

void answer_e2e_commands(const HttpsServer& server, const E2eCommand& own) {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    ordered_json answer = {{"ok", true}};
    // `own` goes first and may take over "requests" too; it reads its arguments from the rest of
    // `words`.
    const bool own_command = own && own(command, words, answer);
    if (own_command) {
      // `own` has answered it.
    } else if (command == "requests") {
      answer["requests"] = ordered_json::array();
      for (const auto& request : server.requests()) {
        ordered_json entry = {{"path", request.path}, {"range", nullptr}};
        if (request.range) entry["range"] = *request.range;
        answer["requests"].push_back(std::move(entry));
      }
    } else {
      answer = {{"ok", false}, {"error", "unknown command"}};
    }
    print_json_line(answer);
  }
}

int run_e2e_tool(const std::function<int()>& body) {
  try {
    return body();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "Error: %s\n", failure.what());
    return 1;
  }
}

}  // namespace zoq::testing
