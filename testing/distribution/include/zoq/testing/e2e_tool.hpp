// What the browser scenarios' helper tools have in common: the one JSON line
// that says a signed repository is being served, the command loop a scenario
// drives over standard input, and the exit status a failure ends with. One
// place keeps their lines alike, since the scenarios parse them the same way.
#pragma once

#include <functional>
#include <sstream>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "zoq/testing/engine_release.hpp"
#include "zoq/testing/https_server.hpp"

namespace zoq::testing {

// The first keys of a server tool's ready line: {"url", "trustedRoot",
// "caFile"}; the tool appends its own and prints it with print_json_line.
nlohmann::ordered_json served_repository_json(const HttpsServer& server, const SignedMirror& signed_);

// Writes `value` as one line and flushes it, so that a scenario waiting on
// the line never waits on a buffer.
void print_json_line(const nlohmann::ordered_json& value);

// A tool's own command: given the command word, the rest of its line and the
// answer ({"ok": true} so far), handles it and returns true, or returns false
// when the command is not its own.
using E2eCommand = std::function<bool(const std::string& command, std::istringstream& words,
                                      nlohmann::ordered_json& answer)>;

// Reads commands, one a line, until end of standard input, answering each
// with one JSON line: `own` first, then
//   requests   every request `server` has had so far [{path, range}, ...]
// and {"ok": false, "error": "unknown command"} for anything else.
void answer_e2e_commands(const HttpsServer& server, const E2eCommand& own = {});

// Runs `body` as a tool's main does: its status, or 1 after "Error: WHAT" on
// standard error when it throws.
int run_e2e_tool(const std::function<int()>& body);

}  // namespace zoq::testing
