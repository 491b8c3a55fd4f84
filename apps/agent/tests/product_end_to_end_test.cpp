// The product as two people use it: the host's and the supporter's desktop
// programs, each on its own X display with its own session bus and folders,
// meeting through the local support service, driven only through their
// windows (XTest at controls found by the windows' accessible descriptions).
// Run as root, the host's program runs as the ordinary user the pair makes.
// Each step of the session is one check that names it; the steps live in
// product_session/, one group of them to a file.
//
// Each step is printed with its time. tools/run runs the short session
// (OSTREL_SESSION_STEPS=short) to show it: with OSTREL_SESSION_SHOTS=<folder>
// both screens are saved there as PNG files after each step, and with
// OSTREL_SESSION_SUPPORTER_DISPLAY=<display> the supporter's program runs on
// that display (the person's own).
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "product_session/prerequisites.hpp"
#include "product_session/session_run.hpp"

namespace ostrel::agent {
namespace {

using namespace session;

std::set<int> chosen_steps() {
  const std::string what = environment("OSTREL_SESSION_STEPS");
  std::set<int> steps;
  if (what.empty() || what == "all") {
    for (int i = 1; i <= 15; ++i) {
      steps.insert(i);
    }
  } else if (what == "short") {
    steps = {1, 2, 3, 4, 5, 6, 13};
  } else {
    std::stringstream in(what);
    std::string item;
    while (std::getline(in, item, ',')) {
      steps.insert(std::stoi(item));
    }
  }
  steps.insert({1, 2});
  return steps;
}

std::vector<StepGroup> groups() {
  return {input_steps(), files_chat_steps(), tools_steps(), sound_steps(),
          print_steps(), restart_steps(),    end_steps(),   unattended_steps()};
}

class ProductEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // What the driver runs outside the build, checked before anything
    // starts: a missing package is named here, not found failing a step.
    if (const std::string missing = missing_prerequisites(kSessionPrerequisites);
        !missing.empty()) {
      std::printf("%s\n", missing.c_str());
      std::fflush(stdout);
      GTEST_FAIL() << missing;
    }
    run_.steps = chosen_steps();
    for (const auto& g : groups_) {
      bool wanted = false;
      for (int s : g.steps) {
        wanted = wanted || run_.chosen(s);
      }
      if (!wanted) {
        continue;
      }
      run_.rights_to_switch_on.insert(run_.rights_to_switch_on.end(), g.rights.begin(),
                                      g.rights.end());
    }
    test::DesktopPair::Options options;
    options.supporter_display = environment("OSTREL_SESSION_SUPPORTER_DISPLAY");
    // The host's program as an ordinary user, as on a person's computer
    // (the terminal's shell is that user's; root's is refused).
    options.host_as_user = true;
    options.before_program = [this](test::DesktopSide& side, std::vector<std::string>& env) {
      for (const auto& g : groups_) {
        if (g.prepare) {
          g.prepare(run_, side, env);
        }
      }
    };
    OSTREL_START_PAIR(pair_.start(options));
    ASSERT_TRUE(pair_.paint_host_pattern());
  }

  std::vector<StepGroup> groups_ = groups();
  test::DesktopPair pair_;
  SessionRun run_{pair_};
};

TEST_F(ProductEndToEnd, TheSession) {
  connect(run_);
  if (HasFatalFailure()) {
    return;
  }
  for (const auto& g : groups_) {
    for (int step : g.steps) {
      if (!run_.chosen(step)) {
        continue;
      }
      g.run(run_, step);
      // A step that could not go on leaves the session in no known state.
      if (HasFatalFailure()) {
        return;
      }
    }
  }
  if (!run_.log.skips().empty()) {
    std::string all;
    for (const auto& s : run_.log.skips()) {
      all += "\n  " + s;
    }
    GTEST_SKIP() << "every other step passed; not checked:" << all;
  }
}

}  // namespace
}  // namespace ostrel::agent
