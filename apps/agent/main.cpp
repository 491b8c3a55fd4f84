/*
 * Hands the arguments to process_main and returns its result as exit code.
 */
#include "entry/user_main.hpp"

int main(int argc, char** argv) {
  return ostrel::agent::process_main(argc, argv);
}
