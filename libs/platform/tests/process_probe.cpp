// A small program for the process tests: "spawn <program>" starts a child
// through the spawner, prints its pid and then waits to be killed; "env"
// prints its environment; "exit <n>" exits with n.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ostrel/platform/data_folder.hpp"
#include "ostrel/platform/process.hpp"

extern char** environ;

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "spawn") == 0) {
    ostrel::platform::SpawnOptions o;
    o.program = argv[2];
    o.args = {"1000"};
    auto p = ostrel::platform::spawn_process(o);
    if (!p) {
      return 2;
    }
    std::printf("%d\n", static_cast<int>(p->pid()));
    std::fflush(stdout);
    pause();
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "env") == 0) {
    for (char** e = environ; *e != nullptr; ++e) {
      std::printf("%s\n", *e);
    }
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "exit") == 0) {
    return std::atoi(argv[2]);
  }
  if (argc >= 2 && std::strcmp(argv[1], "self") == 0) {
    std::printf("%s\n", ostrel::platform::current_executable_path().value_or("").c_str());
    return 0;
  }
  return 1;
}
