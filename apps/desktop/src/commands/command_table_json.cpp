/*
 * Turns the command table into one JSON object, walking the specs once and filling two collections
 * side by side: the commands in table order, and the enumerations met among their arguments.
 * Ordered JSON keeps that insertion order in the output.
 */
#include "commands/command_table_json.hpp"

namespace zoq::desktop {

// The enumeration and record cases dereference the matching spec pointer, so an argument of either
// kind must have it set.
std::string_view arg_kind_wire_name(const ArgSpec& arg) {
  switch (arg.kind) {
    case ArgKind::text: return "text";
    case ArgKind::integer: return "integer";
    case ArgKind::unsigned_integer: return "unsigned";
    case ArgKind::boolean: return "boolean";
    case ArgKind::path: return "path";
    case ArgKind::text_list: return "texts";
    case ArgKind::progress: return "progress";
    case ArgKind::enumeration: return arg.enumeration->type_name;
    case ArgKind::record: return arg.record->type_name;
  }
  return "unknown";
}

nlohmann::ordered_json command_table_json(std::span<const CommandSpec> table) {
  nlohmann::ordered_json commands = nlohmann::ordered_json::array();
  nlohmann::ordered_json enumerations = nlohmann::ordered_json::object();
  for (const CommandSpec& spec : table) {
    nlohmann::ordered_json args = nlohmann::ordered_json::array();
    for (const ArgSpec& arg : spec.args) {
      args.push_back({{"key", arg.key}, {"kind", arg_kind_wire_name(arg)}, {"optional", arg.optional}});
      if (arg.kind == ArgKind::enumeration) {
        nlohmann::ordered_json names = nlohmann::ordered_json::array();
        for (std::string_view name : arg.enumeration->names) names.push_back(name);
        // Keyed by type name, so an enumeration taken by several arguments appears once, at the
        // place of its first use.
        enumerations[std::string(arg.enumeration->type_name)] = std::move(names);
      }
    }
    commands.push_back({{"name", spec.name},
                        {"module", spec.module},
                        {"run", spec.run == RunMode::sync ? "sync" : "async"},
                        {"args", std::move(args)}});
  }
  return {{"commands", std::move(commands)}, {"enumerations", std::move(enumerations)}};
}

}  // namespace zoq::desktop
