// Build step: writes the command table as JSON for the page's test run.
//
//   zoq-command-table-dump OUTPUT.json
#include <cstdio>
#include <fstream>

#include "commands/command_table.hpp"
#include "commands/command_table_json.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zoq-command-table-dump OUTPUT.json\n");
    return 2;
  }
  const std::string text = zoq::desktop::command_table_json(zoq::desktop::command_table()).dump(1) + "\n";
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "zoq-command-table-dump: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
