// A stand-in for the desktop program in the self-update tests, copied into a
// temporary install folder and run from there (so that the running
// executable is the copy):
//   update_test_app check <origin> <ca-file> <result-file>
//     runs the update check against the service and, when an update is
//     ready, hands it over and ends (the updater script waits for that);
//     the result file gets one line: "handed-over", "current" or
//     "failed <notice>".
//   update_test_app            (as the updater script starts the old version)
//     reads the failure marker of the client data folder and appends
//     "old <outcome> <notice>" (or "old none") to $UPDATE_TEST_LOG.
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/app_shared.hpp"
#include "ostrel/local_stores/documents.hpp"
#include "update/update_check.hpp"
#include "update/update_handover.hpp"
#include "usage/recording_usage_sink.hpp"

namespace agent = ostrel::agent;

namespace {

void append(const std::string& path, const std::string& line) {
  std::ofstream out(path, std::ios::app);
  out << line << "\n";
}

int started_by_updater() {
  const char* log = std::getenv("UPDATE_TEST_LOG");
  auto paths = ostrel::local_stores::client_data_dir();
  if (log == nullptr || !paths) {
    return 2;
  }
  agent::AppShared app(paths->folder.string());
  auto& usage = agent::recording_usage_sink();
  usage.start();
  if (!agent::read_update_failure_marker(paths->folder, app)) {
    append(log, "old none");
    return 0;
  }
  const auto events = usage.events();
  const std::string outcome = events.empty() ? "?" : events.back().outcome;
  append(log, "old " + outcome + " " + app.snapshot().update_notice);
  return 0;
}

int check(const std::string& origin, const std::string& ca_file, const std::string& result) {
  auto paths = ostrel::local_stores::client_data_dir();
  if (!paths) {
    return 2;
  }
  agent::AppShared app(paths->folder.string());
  agent::PendingUpdate pending;
  std::atomic<bool> closing{false};
  agent::UpdateConfig config = agent::update_config_from_build();
  config.origin = origin;
  config.ca_file = ca_file;
  app.show_update_checking();
  agent::deliver_update_outcome(app, pending, closing, agent::run_update(app, config));
  const agent::AppState state = app.snapshot();
  if (state.update_ready) {
    if (agent::hand_over_ready_update(app, pending, closing, [] { return true; })) {
      append(result, "handed-over");
    } else {
      append(result, "failed " + app.snapshot().update_notice);
    }
  } else if (!state.update_checking) {
    append(result, state.update_notice == "Güncel sürüm kullanıyorsunuz"
                       ? "current"
                       : "failed " + state.update_notice);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) {
    return started_by_updater();
  }
  if (argc == 5 && std::string(argv[1]) == "check") {
    return check(argv[2], argv[3], argv[4]);
  }
  return 2;
}
