#pragma once

// The stage folder of one update and its record.
//
// A stage is ".kavrin-update-" and 43 random base64url characters, created
// (mode 0700, never an existing folder) in the stage parent: the temporary
// folder when it lies on the executable's volume, else the executable's
// folder, so that the package can be renamed into place. It holds ".owner"
// (locked by the program that owns the stage), "package", and what the
// updater script writes: "ready", "previous.exe" and, after a failed roll
// back, "preserve".
//
// Dropping an UpdateStage releases the owner lock, removes the folder with
// its contents (unless the hand-over gave the folder to the script) and
// closes the script's pipe without ending the script.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/expected.hpp"
#include "ostrel/base/random.hpp"
#include "ostrel/platform/process.hpp"
#include "update/update_error.hpp"

namespace ostrel::agent {

inline constexpr std::string_view kStagePrefix = ".kavrin-update-";

// The running updater script: its process and the writing end of its input.
class ScriptProcess {
 public:
  ScriptProcess() = default;
  ScriptProcess(pid_t pid, platform::UniqueFd input);
  // Closes the pipe; a script that has not been awaited is awaited by a
  // thread of its own, so that it leaves nothing behind when it ends.
  ~ScriptProcess();
  ScriptProcess(ScriptProcess&& o) noexcept;
  ScriptProcess& operator=(ScriptProcess&& o) noexcept;
  ScriptProcess(const ScriptProcess&) = delete;
  ScriptProcess& operator=(const ScriptProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Whether the script has ended; an error text when that cannot be asked.
  expected<bool, std::string> ended();
  // Ends the script and waits for it.
  void terminate();
  platform::UniqueFd& input() { return input_; }

 private:
  void release();
  pid_t pid_ = -1;
  bool reaped_ = false;
  platform::UniqueFd input_;
};

class UpdateStage {
 public:
  // Creates the stage folder in `parent` and locks its ".owner" file.
  static expected<UpdateStage, UpdateError> create(const std::filesystem::path& parent,
                                                   const std::filesystem::path& target,
                                                   base::Random& random);
  ~UpdateStage();
  UpdateStage(UpdateStage&& o) noexcept;
  UpdateStage& operator=(UpdateStage&& o) noexcept;
  UpdateStage(const UpdateStage&) = delete;
  UpdateStage& operator=(const UpdateStage&) = delete;

  // Empty once the hand-over gave the folder to the script.
  const std::filesystem::path& folder() const { return folder_; }
  const std::filesystem::path& target() const { return target_; }
  std::optional<ScriptProcess>& script() { return script_; }
  // Stores the script, closing one stored before.
  void set_script(ScriptProcess script);
  // The folder now belongs to the script: dropping the stage leaves it.
  void forget_folder() { folder_.clear(); }

 private:
  UpdateStage() = default;
  void release();

  platform::UniqueFd owner_;
  std::optional<ScriptProcess> script_;
  std::filesystem::path folder_;
  std::filesystem::path target_;
};

// The volume root (mount point) that holds the path; none when unknown.
std::optional<std::filesystem::path> volume_root(const std::filesystem::path& path);
// The temporary folder when it is on the same volume as `folder`, else `folder`.
std::filesystem::path choose_stage_parent(const std::filesystem::path& folder);

// Removes the stage folders of earlier runs in `parent` that are old enough
// for what they hold and that no program or script holds (see the .cpp);
// failures are silent. Returns the number of folders removed.
std::size_t sweep_stage_folder(const std::filesystem::path& parent, base::WallTime now);
// Both sweeps of a start: the executable's folder and, when it differs, the
// stage parent.
void sweep_update_stages(const std::optional<std::filesystem::path>& executable,
                         base::WallTime now);
// The desktop program's "update-cleanup" thread: sweeps at once, waits 95 s
// and sweeps again. Detached.
void spawn_update_cleanup();

}  // namespace ostrel::agent
