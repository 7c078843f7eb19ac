// The command table as data, for the page's test run: every command's name,
// module and run mode, each argument's wire key, kind and optionality in
// declaration order, and the wire names of every enumeration an argument
// takes. The page's own table is checked against this, so a changed entry on
// either side fails the page's tests.
//
//   {"commands":[{"name","module","run","args":[{"key","kind","optional"}]}],
//    "enumerations":{"Theme":["system","light","dark"],...}}
//
// Kinds are spelled as the page spells them: text, integer, unsigned,
// boolean, path, texts, progress, or the named type (Theme, RepositorySource...).
#pragma once

#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"

namespace zoq::desktop {

std::string_view arg_kind_wire_name(const ArgSpec& arg);

nlohmann::ordered_json command_table_json(std::span<const CommandSpec> table);

}  // namespace zoq::desktop
