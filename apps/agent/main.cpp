#include "commands.hpp"

int main(int argc, char** argv) {
  return ostrel::agent::run_command_line(argc, argv);
}
