#pragma once

// The service body: the start steps (usage uploader, the executable's path,
// "svc_started", a pending safe-mode restart settled, the previous
// executable left by an update retired), then the supervisor's passes
// (host_supervisor.hpp) about every 2 s until the stop flag is set, each
// followed by its wait in slices of 100 ms (during which SAS signals are
// served). An applied update ends the process with exit code 3 so that the
// service manager starts the new executable.

#include <chrono>
#include <filesystem>
#include <optional>

#include "ostrel/base/clock.hpp"
#include "ostrel/platform/process.hpp"
#include "service_role/host_supervisor.hpp"
#include "service_role/service_dispatch.hpp"

namespace ostrel::agent {

// The wait of a pass, one slice at a time.
class ServiceWait {
 public:
  virtual ~ServiceWait() = default;
  // Whether SAS signals can be waited for (the SAS event exists).
  virtual bool sas_ready() const = 0;
  // Waits at most `limit`, returning early when the stop flag is set; true
  // when the SAS event was signalled.
  virtual bool wait_slice(std::chrono::milliseconds limit, const std::atomic<bool>& stop) = 0;
};

enum class ServiceEnd : std::uint8_t { Stopped, Updated };

// The loop of passes and waits until the stop flag is set (the host is then
// stopped) or an update was applied.
ServiceEnd supervise_host(ServiceFlags& flags, SupervisorPorts& ports, ServiceWait& wait,
                          const base::Clock& clock);

// The old executable an update left beside `executable` (its extension
// replaced by "exe.old"): its hash goes first into PreviousSha256 (at most
// five entries), then the file is deleted (also when it could not be hashed).
void retire_previous_executable(const std::filesystem::path& executable);

// The host's exit status as the supervisor reads it: nothing while it runs;
// an exit code as it is; a process ended by signal n (which the session
// child reports as 128 + n) as the crash code 0xC0000000 + n.
std::optional<std::uint32_t> host_exit_code_of(const platform::ProcessExit& exit);

// The body the dispatcher runs.
void run_host_service(ServiceFlags& flags);

}  // namespace ostrel::agent
