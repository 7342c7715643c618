// Writes the command table as JSON for the page's tests:
//   command_contract <output.json>
#include <cstdio>
#include <fstream>

#include "commands/command_contract.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: command_contract <output.json>\n");
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << korval::command_contract().dump(2) << '\n';
  out.close();
  if (!out) {
    std::fprintf(stderr, "command_contract: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
