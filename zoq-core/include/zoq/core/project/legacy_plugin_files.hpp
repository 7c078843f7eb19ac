// The plugin files of projects made before portable requirements: the
// editor's selection (`PluginState` structures) and the runtime configuration
// (`Plugin` structures), each read into the ordered set of plugin names that a
// migration must preserve. Pure; safe from any thread.
#pragma once

#include <expected>
#include <set>
#include <string>
#include <string_view>

#include "zoq/core/module_errors.hpp"

namespace zoq::core::project {

// The `ID` of every PluginState whose `Selected` flag is true, as written.
std::expected<std::set<std::string>, ProjectError> parse_legacy_plugin_selection(std::string_view text);
// The `Path` of every Plugin, as written.
std::expected<std::set<std::string>, ProjectError> parse_legacy_runtime_plugins(std::string_view text);

}  // namespace zoq::core::project
