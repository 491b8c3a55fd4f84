#include "update/updater_script.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "ostrel/i18n/i18n.hpp"
#include "ostrel/local_stores/documents.hpp"
#include "update/update_texts.hpp"

extern char** environ;

namespace ostrel::agent {

namespace fs = std::filesystem;
using platform::UniqueFd;

namespace {

// The script. "@SITE@" becomes the support site, quoted for the shell.
constexpr std::string_view kScript =
    R"sh(# ostrel updater: checks the staged package, waits for "install", swaps the
# executable once the program has ended, starts the new version and puts the
# old one back when that fails.
pid=$OST_UPDATE_PID
stage=$OST_UPDATE_DIR
target=$OST_UPDATE_TARGET
package=$stage/package
backup=$stage/previous.exe
site=@SITE@
committed=0
installed=0
keep=0
reason=
status=0
pid_start=
client=

# Field 22 of a process's stat line (its start time): a later process that
# reuses the number is not taken for the program.
started_at() {
  sed -n 's/^.*) [A-Za-z] \([^ ]* \)\{18\}\([0-9]*\) .*$/\2/p' "/proc/$1/stat" 2>/dev/null
}
state_of() {
  sed -n 's/^.*) \([A-Za-z]\) .*$/\1/p' "/proc/$1/stat" 2>/dev/null
}
# Whether the process runs (a zombie has ended); $2 the start time to match, if any.
alive() {
  st=$(state_of "$1")
  [ -n "$st" ] || return 1
  [ "$st" != Z ] && [ "$st" != X ] || return 1
  [ -z "$2" ] || [ "$(started_at "$1")" = "$2" ]
}
lower() {
  printf '%s' "$1" | tr 'A-Z' 'a-z'
}
# Starting the client: the target from its own folder, nothing inherited on
# its standard streams.
start_client() {
  dir=$(dirname -- "$target")
  (cd -- "$dir" && exec "$target") </dev/null >/dev/null 2>&1 &
  client=$!
}
# The package takes the target's place; the old target stays as previous.exe.
replace_target() {
  if [ ! -e "$backup" ]; then
    ln -- "$target" "$backup" 2>/dev/null || cp -p -- "$target" "$backup" || return 1
  fi
  mv -f -- "$package" "$target"
}

install_update() {
  pid_start=$(started_at "$pid")
  [ -n "$pid_start" ] || return 1
  exec 3<"$package" || return 1
  # A shared lock for as long as the file is held: the sweep of a later
  # start leaves a locked package alone.
  if command -v flock >/dev/null 2>&1; then flock -s -n 3 || :; fi
  sum=$(sha256sum <&3) || return 1
  sum=${sum%% *}
  [ "$(lower "$sum")" = "$(lower "$OST_UPDATE_HASH")" ] || return 1
  printf 'ready' >"$stage/ready" || return 1
  line=
  IFS= read -r line || :
  cr=$(printf '\r')
  line=${line%"$cr"}
  [ "$(lower "$line")" = install ] || return 0

  committed=1
  reason=exit_timeout
  n=0
  while alive "$pid" "$pid_start"; do
    n=$((n + 1))
    [ "$n" -le 600 ] || return 1
    sleep 0.1
  done
  exec 3<&-

  reason=replace
  # The new executable keeps the old one's permission bits.
  mode=$(stat -c %a -- "$target" 2>/dev/null) && chmod "$mode" -- "$package" 2>/dev/null
  n=0
  until replace_target; do
    n=$((n + 1))
    [ "$n" -lt 20 ] || return 1
    sleep 0.25
  done
  installed=1

  reason=launch
  start_client
  [ -n "$client" ] || return 1
  n=0
  while [ "$n" -lt 30 ]; do
    sleep 0.1
    alive "$client" "" || return 1
    n=$((n + 1))
  done
  return 0
}

roll_back() {
  if [ "$installed" -eq 1 ]; then
    rm -f -- "$package"
    ln -- "$target" "$package" 2>/dev/null || :
    mv -f -- "$backup" "$target" || return 1
  elif [ ! -e "$target" ] && [ -e "$backup" ]; then
    mv -f -- "$backup" "$target" || return 1
  fi
  if [ -n "$pid_start" ] && alive "$pid" "$pid_start"; then
    return 1
  fi
  start_client
}

show_failure() {
  text=$OST_UPDATE_FAILED_TEXT
  case $text in
    *[![:space:]]*) ;;
    *) text="Güncelleme tamamlanamadı. ostrel uygulamasını yeniden açın. Gerekirse $site üzerinden ostrel paketini indirin." ;;
  esac
  if command -v zenity >/dev/null 2>&1; then
    zenity --error --title=ostrel --text="$text" >/dev/null 2>&1
  elif command -v xmessage >/dev/null 2>&1; then
    xmessage -title ostrel "$text" >/dev/null 2>&1
  fi
}

clean_up() {
  exec 3<&- 2>/dev/null
  n=0
  while [ "$n" -lt 24 ]; do
    ok=1
    for f in previous.exe package ready .owner; do
      if [ -e "$stage/$f" ] || [ -L "$stage/$f" ]; then
        rm -f -- "$stage/$f" 2>/dev/null || ok=0
      fi
    done
    if [ -d "$stage" ]; then
      rmdir -- "$stage" 2>/dev/null || ok=0
    fi
    [ "$ok" -eq 1 ] && break
    n=$((n + 1))
    sleep 0.35
  done
}

if ! install_update; then
  exec 3<&- 2>/dev/null
  if [ "$committed" -eq 0 ]; then
    status=1
  else
    printf '%s' "$reason" >"$OST_UPDATE_ERROR" 2>/dev/null
    if ! roll_back; then
      keep=1
      printf 'rollback' >"$stage/preserve" 2>/dev/null
      show_failure
    fi
  fi
fi
[ "$keep" -eq 1 ] || clean_up
exit "$status"
)sh";

std::string shell_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

// The program's environment without earlier OST_UPDATE_ values, then ours.
std::vector<std::string> script_environment(const std::vector<std::string>& ours) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (!entry.starts_with("OST_UPDATE_")) {
      env.emplace_back(entry);
    }
  }
  env.insert(env.end(), ours.begin(), ours.end());
  return env;
}

// Starts /bin/sh with the script in a session of its own (it outlives the
// program), its input a pipe, its output and errors discarded.
expected<ScriptProcess, UpdateError> spawn_script(const std::string& script,
                                                  const std::vector<std::string>& env) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return make_unexpected(UpdateError::other(os_error_text(errno)));
  }
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_adddup2(&actions, read_end.get(), 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string sh = "/bin/sh", dash_c = "-c", name = "ostrel-updater";
  std::string text = script;
  std::vector<char*> argv{sh.data(), dash_c.data(), text.data(), name.data(), nullptr};
  std::vector<std::string> env_copy = env;
  std::vector<char*> envp;
  for (auto& e : env_copy) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, "/bin/sh", &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    return make_unexpected(UpdateError::other(os_error_text(rc)));
  }
  return ScriptProcess(pid, std::move(write_end));
}

}  // namespace

std::string support_site(std::string_view origin) {
  while (origin.starts_with("https://")) {
    origin.remove_prefix(8);
  }
  while (origin.starts_with("http://")) {
    origin.remove_prefix(7);
  }
  while (origin.ends_with('/')) {
    origin.remove_suffix(1);
  }
  return std::string(origin);
}

std::string updater_script_text(std::string_view site) {
  std::string text(kScript);
  const std::size_t at = text.find("@SITE@");
  text.replace(at, 6, shell_quoted(site));
  return text;
}

expected<void, UpdateError> launch_update_script(UpdateStage& stage, std::string_view digest,
                                                 std::string_view origin) {
  auto paths = local_stores::client_data_dir();
  if (!paths) {
    return make_unexpected(UpdateError::other(paths.error().text()));
  }
  const std::string site = support_site(origin);
  const std::string failed_text =
      i18n::interpolate_placeholders(i18n::tr(update_text::kFailedBox), {{"site", site}});
  const std::vector<std::string> ours{
      "OST_UPDATE_PID=" + std::to_string(::getpid()),
      "OST_UPDATE_DIR=" + stage.folder().string(),
      "OST_UPDATE_TARGET=" + stage.target().string(),
      "OST_UPDATE_HASH=" + std::string(digest),
      "OST_UPDATE_ERROR=" + (paths->folder / kFailureMarkerName).string(),
      "OST_UPDATE_FAILED_TEXT=" + failed_text,
  };
  auto script = spawn_script(updater_script_text(site), script_environment(ours));
  if (!script) {
    return make_unexpected(script.error());
  }
  const auto start = std::chrono::steady_clock::now();
  const fs::path ready = stage.folder() / "ready";
  for (;;) {
    std::error_code ec;
    if (fs::exists(ready, ec)) {
      stage.set_script(std::move(*script));
      return {};
    }
    auto ended = script->ended();
    if (!ended) {
      return make_unexpected(UpdateError::other(ended.error()));
    }
    if (*ended) {
      return make_unexpected(UpdateError::other(update_text::kScriptEnded));
    }
    if (std::chrono::steady_clock::now() - start >= kScriptReadyLimit) {
      script->terminate();
      return make_unexpected(UpdateError::other(update_text::kScriptTimedOut));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

expected<void, std::string> send_install_command(UpdateStage& stage) {
  auto& script = stage.script();
  if (!script) {
    return make_unexpected(std::string(update_text::kNotReady));
  }
  auto ended = script->ended();
  if (!ended) {
    return make_unexpected(ended.error());
  }
  if (*ended) {
    return make_unexpected(std::string(update_text::kScriptStopped));
  }
  UniqueFd pipe = std::move(script->input());
  if (!pipe) {
    return make_unexpected(std::string(update_text::kChannelClosed));
  }
  std::size_t written = 0;
  while (written < kInstallLine.size()) {
    const ssize_t n =
        ::write(pipe.get(), kInstallLine.data() + written, kInstallLine.size() - written);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return make_unexpected(os_error_text(n < 0 ? errno : EPIPE));
    }
    written += static_cast<std::size_t>(n);
  }
  stage.forget_folder();
  pipe.reset();
  return {};
}

}  // namespace ostrel::agent
