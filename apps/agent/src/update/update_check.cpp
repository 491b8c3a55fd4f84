/*
 * Runs an update check from the user's command to a stage waiting for its hand-over.
 * start_update_check marks the check as running and starts a detached thread; there run_update
 * fetches, verifies, downloads and launches the script through check_and_stage, and
 * deliver_update_outcome reports the result. The thread shares the application state, the pending
 * slot (under its mutex) and the closing flag with the rest of the program. fetch_newer_manifest
 * and download_package depend on none of these, so they also serve callers without an AppShared.
 */
#include "update/update_check.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "ostrel/base/crypto.hpp"
#include "ostrel/base/thread.hpp"
#include "ostrel/build_settings.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/platform/data_folder.hpp"
#include "update/update_texts.hpp"
#include "update/updater_script.hpp"
#include "usage/usage_events.hpp"
#include "util/session_utils.hpp"

namespace ostrel::agent {

namespace fs = std::filesystem;
namespace http = base::http;
using platform::UniqueFd;

namespace {

using Kind = http::TransportError::Kind;

// The kind decides the user's sentence: the failures listed here count as an unreachable service,
// while the others, such as one while reading the answer, become HttpClient and give the download
// sentence.
UpdateError transport_failure(const http::TransportError& e, std::string_view what) {
  const bool unreachable = e.kind == Kind::TimedOut || e.kind == Kind::ResolveFailed ||
                           e.kind == Kind::ConnectFailed || e.kind == Kind::TlsFailed ||
                           e.kind == Kind::SendFailed;
  std::string text = std::string(what) + ": " + std::string(http::kind_name(e.kind));
  return {unreachable ? UpdateErrorKind::Unreachable : UpdateErrorKind::HttpClient,
          std::move(text)};
}

// A status from 400 to 599 fails; every other answer (a redirect included:
// redirects are not followed) goes on to its body.
expected<http::Response, UpdateError> get(const http::Client& client, const std::string& url,
                                          std::string_view what) {
  auto response = client.send(http::Request(http::Method::Get, url));
  if (!response) {
    return make_unexpected(transport_failure(response.error(), what));
  }
  if (response->status() >= 400 && response->status() <= 599) {
    return make_unexpected(
        UpdateError{UpdateErrorKind::ServerStatus,
                    std::string(what) + ": HTTP " + std::to_string(response->status())});
  }
  return std::move(*response);
}

expected<http::Client, UpdateError> make_client(const UpdateConfig& config) {
  http::ClientOptions o;
  o.connect_timeout = kUpdateConnectLimit;
  o.request_timeout = kUpdateRequestLimit;
  o.ca_file = config.ca_file;
  auto client = http::Client::create(std::move(o));
  if (!client) {
    return make_unexpected(
        UpdateError{UpdateErrorKind::HttpClient, "update client: " + client.error().detail});
  }
  return std::move(*client);
}

// One write may take only part of the data, so the loop goes on from where it stopped; a signal
// before any byte was taken just repeats the call.
bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

UpdateConfig update_config_from_build() {
  UpdateConfig c;
  c.origin = std::string(build::default_server_origin);
  c.own_version = std::string(build::version);
  c.public_key = update_public_key_from_setting(build::update_signing_public_key);
  c.executable = platform::current_executable_path();
  return c;
}

// All trailing slashes go, so an origin ending in "//" still joins a path starting with "/" by a
// single slash. The path must bring that slash itself, as none is added.
std::string update_url(std::string_view origin, std::string_view path) {
  while (origin.ends_with('/')) {
    origin.remove_suffix(1);
  }
  return std::string(origin) + std::string(path);
}

expected<std::optional<Manifest>, UpdateError> fetch_newer_manifest(const http::Client& client,
                                                                    const UpdateConfig& config) {
  auto response =
      get(client, update_url(config.origin, "/api/download/update/" + std::string(kUpdatePlatform)),
          "update manifest");
  if (!response) {
    return make_unexpected(response.error());
  }
  auto body = response->read_body(kManifestLimit);
  if (!body) {
    // A body over the limit is a fault of the document, not of the connection, so it gets the
    // manifest sentence instead of a transport failure.
    if (body.error().kind == http::BodyError::Kind::OverLimit) {
      return make_unexpected(UpdateError::other(update_text::kInvalidManifest));
    }
    return make_unexpected(transport_failure(body.error().transport, "update manifest"));
  }
  auto manifest = read_manifest(*body);
  if (!manifest) {
    return make_unexpected(manifest.error());
  }
  // Comes before the versions are compared, so an unsigned or altered manifest is reported as an
  // error and never as "up to date".
  if (auto ok = verify_update_package(*manifest, config.public_key); !ok) {
    return make_unexpected(ok.error());
  }
  auto offered = parse_update_version(manifest->version);
  if (!offered) {
    return make_unexpected(offered.error());
  }
  auto own = parse_update_version(config.own_version);
  if (!own) {
    return make_unexpected(own.error());
  }
  // The comparison goes by number, major first: against an own version of 0.2.21, an offered 0.2.9
  // is older (9 < 21) and gives none, while 0.3.0 is newer because minor decides before patch. An
  // equal version gives none as well.
  if (!(*offered > *own)) {
    return std::optional<Manifest>();
  }
  return std::optional<Manifest>(std::move(*manifest));
}

expected<PackageDownload, UpdateError> download_package(const http::Client& client,
                                                        const UpdateConfig& config,
                                                        const Manifest& manifest,
                                                        std::string_view download_path,
                                                        const fs::path& file) {
  // Asked for before the file is opened, so a failed request or an error status leaves no file
  // behind.
  auto response = get(client, update_url(config.origin, download_path), "update package");
  if (!response) {
    return make_unexpected(response.error());
  }
  // Executable for its owner only: it becomes the program once renamed.
  UniqueFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  // O_EXCL makes an existing file an error here, a symbolic link included, so the caller must pass
  // a name that is free.
  if (!out) {
    return make_unexpected(UpdateError::other(os_error_text(errno)));
  }
  // The body goes to the file as it arrives, each piece hashed before it is
  // written, through a fixed buffer of kPackageChunk bytes: nothing near
  // the package's size is held in memory. More than the announced size is
  // a package of another size.
  base::Sha256 hash;
  PackageDownload got;
  std::vector<std::uint8_t> buffer;
  buffer.reserve(kPackageChunk);
  int write_errno = 0;
  // Hashes and writes the whole buffer, then empties it for the next pieces. got.bytes grows only
  // after a complete write, so it counts what is really in the file.
  auto flush = [&] {
    hash.update(buffer);
    if (!write_all(out.get(), buffer.data(), buffer.size())) {
      // A write that takes 0 bytes need not set errno. EIO stands in then, because the code below
      // recognises a failed write by write_errno not being 0.
      write_errno = errno != 0 ? errno : EIO;
      return false;
    }
    got.bytes += buffer.size();
    buffer.clear();
    return true;
  };
  auto body = response->read_body_into(manifest.size, [&](std::span<const std::uint8_t> piece) {
    while (!piece.empty()) {
      // Takes no more than the buffer has room for, so it never grows past its reserved size. A
      // first piece of 150,000 bytes is flushed twice at 65,536 and leaves 18,928 bytes in the
      // buffer for the next piece or the last flush.
      const std::size_t n = std::min(kPackageChunk - buffer.size(), piece.size());
      buffer.insert(buffer.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
      piece = piece.subspan(n);
      if (buffer.size() == kPackageChunk && !flush()) {
        return false;
      }
    }
    return true;
  });
  // Looked at before body: when flush has stopped the reading, the disk error is the cause, and an
  // error in body would only describe its effect.
  if (write_errno != 0) {
    return make_unexpected(UpdateError::other(os_error_text(write_errno)));
  }
  if (!body) {
    if (body.error().kind == http::BodyError::Kind::OverLimit) {
      return make_unexpected(UpdateError::other(update_text::kDigestMismatch));
    }
    return make_unexpected(transport_failure(body.error().transport, "update package"));
  }
  // The tail shorter than a full chunk is still in the buffer; without this flush it would be
  // missing from both the file and the digest.
  if (!buffer.empty() && !flush()) {
    return make_unexpected(UpdateError::other(os_error_text(write_errno)));
  }
  // Brings delayed write errors to light and puts the content on disk before a caller renames or
  // runs the file.
  if (::fsync(out.get()) != 0) {
    return make_unexpected(UpdateError::other(os_error_text(errno)));
  }
  // release() gives up ownership first, so the descriptor is not closed a second time by UniqueFd,
  // and the result of close can be checked.
  if (::close(out.release()) != 0) {
    return make_unexpected(UpdateError::other(os_error_text(errno)));
  }
  const auto digest = hash.finish();
  got.sha256 = hex_encode_bytes(digest);
  // The read limit stops only a body that is too long; one that ended early is caught here by its
  // byte count, and altered content by its digest.
  if (got.bytes != manifest.size || got.sha256 != manifest.sha256) {
    return make_unexpected(UpdateError::other(update_text::kDigestMismatch));
  }
  return got;
}

namespace {

expected<std::optional<UpdateStage>, UpdateError> check_and_stage(AppShared& app,
                                                                  const UpdateConfig& config) {
  auto client = make_client(config);
  if (!client) {
    return make_unexpected(client.error());
  }
  auto manifest = fetch_newer_manifest(*client, config);
  if (!manifest) {
    return make_unexpected(manifest.error());
  }
  if (!*manifest) {
    return std::optional<UpdateStage>();
  }
  const Manifest& m = **manifest;
  // Tested only once an update is on offer, so a program without a known path can still learn that
  // it is up to date.
  if (!config.executable || !config.executable->has_parent_path()) {
    return make_unexpected(UpdateError::other(update_text::kNoAppFolder));
  }
  const fs::path parent = choose_stage_parent(config.executable->parent_path());
  base::Random& random = config.random != nullptr ? *config.random : base::system_random();
  // The stage is owned by this function until the last line; a failing return after this point
  // destroys it.
  auto stage = UpdateStage::create(parent, *config.executable, random);
  if (!stage) {
    return make_unexpected(stage.error());
  }
  app.set_update_notice(i18n::interpolate_placeholders(i18n::tr(update_text::kDownloading),
                                                       {{"version", m.version}}));
  // For version 0.3.0 on Linux this gives "/api/download/linux/ostrel-0.3.0-linux-x64".
  const std::string path = "/api/download/" + std::string(kUpdatePlatform) + "/ostrel-" +
                           m.version + "-" + std::string(kUpdateArtefact);
  auto package = download_package(*client, config, m, path, stage->folder() / "package");
  if (!package) {
    return make_unexpected(package.error());
  }
  app.set_update_notice(std::string(update_text::kPreparing));
  // The script is given the digest of the bytes written, which download_package has already found
  // equal to the signed one.
  if (auto launched = launch_update_script(*stage, package->sha256, config.origin); !launched) {
    return make_unexpected(launched.error());
  }
  return std::optional<UpdateStage>(std::move(*stage));
}

}  // namespace

UpdateOutcome run_update(AppShared& app, const UpdateConfig& config) {
  auto staged = check_and_stage(app, config);
  UpdateOutcome outcome;
  if (!staged) {
    // The failure's own text goes to the diagnostics, while the user sees the sentence chosen by
    // update_user_text.
    classify_error_code("update_failed", staged.error().text);
    outcome.kind = UpdateOutcome::Kind::Failed;
    outcome.user_text = update_user_text(staged.error());
    return outcome;
  }
  if (!*staged) {
    outcome.kind = UpdateOutcome::Kind::UpToDate;
    return outcome;
  }
  outcome.kind = UpdateOutcome::Kind::Ready;
  outcome.stage = std::move(*staged);
  return outcome;
}

void deliver_update_outcome(AppShared& app, PendingUpdate& pending,
                            const std::atomic<bool>& closing, UpdateOutcome outcome) {
  // Read after run_update has finished, since its result is an argument of this call; a program
  // that began closing during the download is thus noticed. The acquire pairs with the release
  // store in hand_over_ready_update.
  if (closing.load(std::memory_order_acquire)) {
    return;  // a ready stage is dropped with its folder
  }
  switch (outcome.kind) {
    case UpdateOutcome::Kind::UpToDate:
      app.show_update_current();
      return;
    case UpdateOutcome::Kind::Failed:
      app.show_update_failure(AnyError(TextError{outcome.user_text}));
      return;
    case UpdateOutcome::Kind::Ready:
      break;
  }
  {
    std::lock_guard lock(pending.mutex);
    // Destroys a stage still waiting here before the new one moves in, so the slot holds one stage
    // at most.
    pending.stage.reset();
    pending.stage = std::move(outcome.stage);
  }
  // Announced after the slot is filled: a hand-over that came earlier would find no stage and
  // return false.
  app.show_update_ready();
}

bool start_update_check(AppShared& app, PendingUpdate& pending, const std::atomic<bool>& closing,
                        const std::function<bool()>& is_idle, UpdateConfig config) {
  if (!is_idle() || app.snapshot().update_checking) {
    return false;
  }
  // Must come before the thread starts, or a quick outcome could be overwritten by the "checking"
  // state.
  app.show_update_checking();
  try {
    // The config moves into the thread, but app, pending and closing are held by reference, and
    // nothing joins the detached thread. is_idle is not captured and runs only on the calling
    // thread.
    base::spawn_named("client-update", [&app, &pending, &closing, config = std::move(config)] {
      deliver_update_outcome(app, pending, closing, run_update(app, config));
    }).detach();
  } catch (...) {
    app.show_update_not_started();
    return false;
  }
  return true;
}

}  // namespace ostrel::agent
