// The program's start: the shell runs the window with every command bound.
#include "app/bind_all_commands.h"
#include "shell/app_main.h"

int main(int argc, char** argv) {
  return korval::shell::app_main(argc, argv, korval::app::bind_all_commands());
}
