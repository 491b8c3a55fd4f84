/*
 * Replaces an executable on disk and reports whether it did. fetch_newer_manifest supplies a
 * manifest that is already verified and newer, and download_package writes the package beside the
 * executable. Two renames then swap the files; if the second fails, the old file is renamed back.
 */
#include "update/service_update.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "update/update_texts.hpp"

namespace ostrel::agent {

namespace fs = std::filesystem;
namespace http = base::http;

expected<bool, UpdateError> apply_staged_update(const fs::path& executable,
                                                const UpdateConfig& config) {
  http::ClientOptions o;
  o.connect_timeout = kUpdateConnectLimit;
  o.request_timeout = kServiceUpdateRequestLimit;
  o.ca_file = config.ca_file;
  auto client = http::Client::create(std::move(o));
  if (!client) {
    return make_unexpected(
        UpdateError{UpdateErrorKind::HttpClient, "update client: " + client.error().detail});
  }
  auto manifest = fetch_newer_manifest(*client, config);
  if (!manifest) {
    return make_unexpected(manifest.error());
  }
  if (!*manifest) {
    return false;
  }
  const Manifest& m = **manifest;
  fs::path fresh = executable;
  // Only the last extension is replaced: "agent.exe" becomes "agent.exe.new", and so does a plain
  // "agent".
  fresh.replace_extension("exe.new");
  fs::path old = executable;
  old.replace_extension("exe.old");
  std::error_code ec;
  // download_package opens its file with O_EXCL, so a leftover of an earlier run would make the
  // download fail.
  fs::remove(fresh, ec);
  const std::string path = "/api/download/" + std::string(kUpdatePlatform) + "/ostrel-" +
                           m.version + "-" + std::string(kUpdateArtefact);
  auto package = download_package(*client, config, m, path, fresh);
  if (!package) {
    if (package.error().text == update_text::kDigestMismatch) {
      fs::remove(fresh, ec);
    }
    return make_unexpected(package.error());
  }
  fs::remove(old, ec);
  if (std::rename(executable.c_str(), old.c_str()) != 0) {
    return make_unexpected(UpdateError::other(os_error_text(errno)));
  }
  if (std::rename(fresh.c_str(), executable.c_str()) != 0) {
    // Saved first, since the rename that puts the old file back may change errno.
    const int err = errno;
    (void)std::rename(old.c_str(), executable.c_str());
    return make_unexpected(UpdateError::other(os_error_text(err)));
  }
  return true;
}

}  // namespace ostrel::agent
