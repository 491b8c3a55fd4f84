#include "update/update_stage.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "ostrel/base/base64.hpp"
#include "ostrel/base/json_value.hpp"
#include "ostrel/base/thread.hpp"
#include "ostrel/platform/data_folder.hpp"
#include "update/update_texts.hpp"

namespace ostrel::agent {

namespace fs = std::filesystem;
using platform::UniqueFd;

// --- the script process ---

ScriptProcess::ScriptProcess(pid_t pid, UniqueFd input) : pid_(pid), input_(std::move(input)) {}

ScriptProcess::~ScriptProcess() {
  release();
}

ScriptProcess::ScriptProcess(ScriptProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      reaped_(std::exchange(o.reaped_, false)),
      input_(std::move(o.input_)) {}

ScriptProcess& ScriptProcess::operator=(ScriptProcess&& o) noexcept {
  if (this != &o) {
    release();
    pid_ = std::exchange(o.pid_, -1);
    reaped_ = std::exchange(o.reaped_, false);
    input_ = std::move(o.input_);
  }
  return *this;
}

void ScriptProcess::release() {
  input_.reset();
  if (pid_ > 0 && !reaped_) {
    // The script goes on by itself; its end is collected without anyone waiting.
    const pid_t pid = pid_;
    try {
      std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    } catch (...) {
    }
  }
  pid_ = -1;
  reaped_ = false;
}

expected<bool, std::string> ScriptProcess::ended() {
  if (pid_ <= 0) {
    return make_unexpected(std::string("no updater process"));
  }
  if (reaped_) {
    return true;
  }
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    return make_unexpected(os_error_text(errno));
  }
  if (r == pid_) {
    reaped_ = true;
    return true;
  }
  return false;
}

void ScriptProcess::terminate() {
  if (pid_ <= 0 || reaped_) {
    return;
  }
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

// --- the stage ---

expected<UpdateStage, UpdateError> UpdateStage::create(const fs::path& parent,
                                                       const fs::path& target,
                                                       base::Random& random) {
  auto name = base::random_b64url_32(random);
  if (!name) {
    return make_unexpected(UpdateError::other("the random source failed"));
  }
  const fs::path folder = parent / (std::string(kStagePrefix) + *name);
  // Owner only: the temporary folder is shared between users, and nobody
  // else may swap the package between its check and its replace.
  if (::mkdir(folder.c_str(), 0700) != 0) {
    return make_unexpected(UpdateError::other(update_text::kAppFolderNotWritable));
  }
  UpdateStage stage;
  stage.folder_ = folder;
  stage.target_ = target;
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir || ::fchmod(dir.get(), 0700) != 0) {
    return make_unexpected(UpdateError::other(os_error_text(errno)));
  }
  UniqueFd owner(
      ::openat(dir.get(), ".owner", O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!owner) {
    return make_unexpected(UpdateError::other(os_error_text(errno)));
  }
  if (::flock(owner.get(), LOCK_EX | LOCK_NB) != 0) {
    return make_unexpected(UpdateError::other(os_error_text(errno)));
  }
  stage.owner_ = std::move(owner);
  return stage;
}

UpdateStage::~UpdateStage() {
  release();
}

UpdateStage::UpdateStage(UpdateStage&& o) noexcept
    : owner_(std::move(o.owner_)),
      script_(std::move(o.script_)),
      folder_(std::exchange(o.folder_, {})),
      target_(std::move(o.target_)) {
  o.script_.reset();
}

UpdateStage& UpdateStage::operator=(UpdateStage&& o) noexcept {
  if (this != &o) {
    release();
    owner_ = std::move(o.owner_);
    script_ = std::move(o.script_);
    o.script_.reset();
    folder_ = std::exchange(o.folder_, {});
    target_ = std::move(o.target_);
  }
  return *this;
}

void UpdateStage::release() {
  owner_.reset();
  if (!folder_.empty()) {
    std::error_code ec;
    fs::remove_all(folder_, ec);
    folder_.clear();
  }
  script_.reset();
}

void UpdateStage::set_script(ScriptProcess script) {
  script_.reset();
  script_.emplace(std::move(script));
}

// --- the stage parent ---

std::optional<fs::path> volume_root(const fs::path& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(path, ec);
  if (ec || !p.is_absolute()) {
    return std::nullopt;
  }
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) {
    return std::nullopt;
  }
  const dev_t dev = st.st_dev;
  while (p.has_parent_path() && p.parent_path() != p) {
    struct stat up {};
    if (::stat(p.parent_path().c_str(), &up) != 0 || up.st_dev != dev) {
      break;
    }
    p = p.parent_path();
  }
  return p;
}

fs::path choose_stage_parent(const fs::path& folder) {
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) {
    return folder;
  }
  const auto a = volume_root(temp);
  const auto b = volume_root(folder);
  if (a && b && *a == *b) {
    return temp;
  }
  return folder;
}

// --- sweeping ---

namespace {

constexpr std::int64_t kShortAge = 90;
constexpr std::int64_t kLongAge = 86'400;

bool is_stage_name(std::string_view name) {
  if (!base::json::is_valid_utf8(name) || !name.starts_with(kStagePrefix)) {
    return false;
  }
  const auto bytes = base::decode_b64url_strict(name.substr(kStagePrefix.size()));
  return bytes && bytes->size() == 32;
}

// The entries of an open folder (without "." and ".."); none when listing fails.
std::optional<std::vector<std::string>> list_entries(int dir_fd) {
  const int copy = ::dup(dir_fd);
  if (copy < 0) {
    return std::nullopt;
  }
  DIR* d = ::fdopendir(copy);
  if (d == nullptr) {
    ::close(copy);
    return std::nullopt;
  }
  ::rewinddir(d);
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    const std::string_view n(e->d_name);
    if (n != "." && n != "..") {
      names.emplace_back(n);
    }
  }
  const bool failed = errno != 0;
  ::closedir(d);
  if (failed) {
    return std::nullopt;
  }
  return names;
}

bool plain_file_at(int dir_fd, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// Sweeps one stage folder; true when it was removed.
bool sweep_one(int parent_fd, const std::string& name, base::WallTime now) {
  UniqueFd dir(::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) {
    return false;  // not a folder, or a link
  }
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return false;  // only our own stages
  }
  const std::int64_t now_s =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const std::int64_t age = now_s - static_cast<std::int64_t>(st.st_mtim.tv_sec);
  if (age < 0) {
    return false;  // written in the future
  }
  const auto entries = list_entries(dir.get());
  if (!entries) {
    return false;
  }
  const std::set<std::string> held(entries->begin(), entries->end());
  const bool previous = held.contains("previous.exe");
  const bool ready = held.contains("ready");
  const bool package = held.contains("package");
  std::int64_t minimum = kLongAge;
  if (entries->empty() || (previous && ready && !package)) {
    minimum = kShortAge;
  }
  if (age < minimum) {
    return false;
  }
  if (package) {
    // The script holds the package (shared lock) from its check until the
    // program has ended.
    UniqueFd f(::openat(dir.get(), "package", O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!f || ::flock(f.get(), LOCK_EX | LOCK_NB) != 0) {
      return false;
    }
  }
  UniqueFd owner;
  if (held.contains(".owner")) {
    if (!plain_file_at(dir.get(), ".owner")) {
      return false;
    }
    owner.reset(::openat(dir.get(), ".owner", O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (!owner || ::flock(owner.get(), LOCK_EX | LOCK_NB) != 0) {
      return false;  // its program is alive
    }
  }
  static const std::set<std::string> kKnown{"ready", ".owner", "package", "previous.exe"};
  for (const auto& entry : *entries) {
    if (!kKnown.contains(entry) || !plain_file_at(dir.get(), entry)) {
      return false;  // "preserve" or anything unexpected keeps the folder
    }
  }
  for (const auto& entry : *entries) {
    (void)::unlinkat(dir.get(), entry.c_str(), 0);
  }
  const bool removed = ::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) == 0;
  owner.reset();
  return removed;
}

}  // namespace

std::size_t sweep_stage_folder(const fs::path& parent, base::WallTime now) {
  UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    return 0;
  }
  const auto entries = list_entries(dir.get());
  if (!entries) {
    return 0;
  }
  std::size_t removed = 0;
  for (const auto& name : *entries) {
    if (is_stage_name(name) && sweep_one(dir.get(), name, now)) {
      ++removed;
    }
  }
  return removed;
}

void sweep_update_stages(const std::optional<fs::path>& executable, base::WallTime now) {
  if (!executable || !executable->has_parent_path()) {
    return;
  }
  const fs::path folder = executable->parent_path();
  sweep_stage_folder(folder, now);
  const fs::path parent = choose_stage_parent(folder);
  std::error_code ec;
  if (!fs::equivalent(parent, folder, ec)) {
    sweep_stage_folder(parent, now);
  }
}

void spawn_update_cleanup() {
  try {
    base::spawn_named("update-cleanup", [] {
      const auto exe = platform::current_executable_path();
      sweep_update_stages(exe, base::WallClock::now());
      std::this_thread::sleep_for(std::chrono::seconds(95));
      sweep_update_stages(exe, base::WallClock::now());
    }).detach();
  } catch (...) {
  }
}

}  // namespace ostrel::agent
