/*
 * Runs the diagnostics checks one after another and writes their rows as a JSON report. A check
 * returns a CaseRow made by pass_row or fail_row, so a failing one does not keep the next from
 * running. The rows then become a document with sorted members, that document becomes text, and
 * the text goes into a new file. Only after the file is written does the overall verdict decide
 * the command's result, so a run with failed checks leaves its report behind.
 */
#include "diagnostics/report.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "diagnostics/checks.hpp"
#include "ostrel/base/json_write.hpp"
#include "ostrel/build_settings.hpp"
#include "ostrel/device_client/device_key.hpp"
#include "ostrel/local_stores/json_pretty.hpp"
#include "ostrel/platform/data_protection.hpp"
#include "ostrel/platform/private_files.hpp"
#include "update/update_error.hpp"

namespace ostrel::agent::diagnostics {

namespace fs = std::filesystem;
namespace json = base::json;

namespace {

// Cuts to whole milliseconds, so 1.9 ms gives 1. A start later than now gives 0; cast to unsigned,
// the negative count would turn into a huge number.
std::uint64_t elapsed_since(Instant start) {
  const auto d = std::chrono::steady_clock::now() - start;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// All five members are present in every row; missing metadata or a missing error is written as
// null, so readers need not test for the keys.
Value row_value(const CaseRow& row) {
  return Value::object({
      {"case", Value::string(row.name)},
      {"ok", Value::boolean(row.ok)},
      {"elapsed_ms", Value::integer(row.elapsed_ms)},
      {"metadata", row.metadata ? *row.metadata : Value()},
      {"error", row.error ? Value::string(*row.error) : Value()},
  });
}

// A write may take only part of the bytes: if 4 of 10 are taken, the loop goes on with the other
// 6. An interrupted call is repeated. After a failed write errno holds the reason, and the caller
// must read it before making another system call.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The folder of the private-folder check: directly in the user's temporary
// folder, named by the process and the time.
expected<fs::path, std::string> private_test_folder() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // A system clock set before 1970 gives a negative count and is refused, which keeps a minus sign
  // out of the folder name.
  if (now.count() < 0) {
    return make_unexpected(std::string("second time provided was later than self"));
  }
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) {
    return make_unexpected(ec.message());
  }
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  return temp / ("ostrel-private-test-" + std::to_string(::getpid()) + "-" + std::to_string(nanos));
}

}  // namespace

// The elapsed time is read here, so a row has to be built after the work it measures.
CaseRow pass_row(std::string_view name, Instant start, Value metadata) {
  CaseRow row;
  row.name = std::string(name);
  row.ok = true;
  row.metadata = std::move(metadata);
  row.elapsed_ms = elapsed_since(start);
  return row;
}

// The metadata is optional: a check that got far enough to learn something can pass it along with
// the error.
CaseRow fail_row(std::string_view name, Instant start, std::string error,
                 std::optional<Value> metadata) {
  CaseRow row;
  row.name = std::string(name);
  row.ok = false;
  row.error = std::move(error);
  row.metadata = std::move(metadata);
  row.elapsed_ms = elapsed_since(start);
  return row;
}

// Sorts the members of each object by name, at every depth, while arrays keep their order, so the
// cases stay in the order they ran. A row comes out as case, elapsed_ms, error, metadata, ok.
// Members of equal name keep their relative order.
void sort_members(Value& value) {
  if (auto* items = value.as_array()) {
    for (auto& item : *items) {
      sort_members(item);
    }
  } else if (auto* members = value.as_object()) {
    for (auto& m : *members) {
      sort_members(m.value);
    }
    std::stable_sort(
        members->begin(), members->end(),
        [](const Value::Member& a, const Value::Member& b) { return a.name < b.name; });
  }
}

// One failed row makes the document's "ok" false; an empty list gives true. The three statements
// set to false are constants, not findings, so a check that put pixels or keys into its metadata
// would make them untrue.
Value report_document(const std::vector<CaseRow>& rows, std::string_view version) {
  Value::Array cases;
  bool all_ok = true;
  for (const auto& row : rows) {
    cases.push_back(row_value(row));
    all_ok = all_ok && row.ok;
  }
  Value doc = Value::object({
      {"schema", Value::string(std::string(kSchema))},
      {"version", Value::string(std::string(version))},
      {"architecture", Value::string(std::string(kArchitecture))},
      {"ok", Value::boolean(all_ok)},
      {"cases", Value::array(std::move(cases))},
      {"contains_screen_content", Value::boolean(false)},
      {"contains_credentials", Value::boolean(false)},
      {"proves_authenticated_remote_session", Value::boolean(false)},
  });
  sort_members(doc);
  return doc;
}

std::string report_text(const std::vector<CaseRow>& rows, std::string_view version) {
  auto compact = json::write(report_document(rows, version));
  return compact ? local_stores::pretty_json(*compact) : std::string("{}");
}

CaseRow check_private_acl_and_dpapi(Instant start) {
  constexpr std::string_view kName = "private_acl_and_dpapi";
  auto folder = private_test_folder();
  if (!folder) {
    return fail_row(kName, start, folder.error());
  }
  // A failure returns before the removal guard below exists, so nothing is deleted that this call
  // did not manage to create.
  if (auto made = platform::create_private_dir(*folder); !made) {
    return fail_row(kName, start, made.error().display());
  }
  // The folder goes whatever the outcome; a failed removal is not reported.
  struct Remove {
    fs::path path;
    ~Remove() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } remove{*folder};

  // Gathers the steps in one lambda, so that each can return its own text and a single place below
  // turns it into the failed row.
  auto run = [&]() -> expected<void, std::string> {
    if (auto ok = platform::check_private_acl_plain(*folder, true); !ok) {
      return make_unexpected(ok.error().display());
    }
    auto key = device_client::generate_device_key_pkcs8();
    if (!key) {
      return make_unexpected(key.error().text());
    }
    auto sealed = platform::dpapi_transform(key->view(), false);
    if (!sealed) {
      return make_unexpected(sealed.error().display());
    }
    // Sealed bytes equal to the key would mean the protection changed nothing. Without this test,
    // a transform that merely copies would pass the round trip below.
    if (std::equal(sealed->begin(), sealed->end(), key->view().begin(), key->view().end())) {
      return make_unexpected(std::string("DPAPI roundtrip failed"));
    }
    auto opened = platform::dpapi_transform(*sealed, true);
    if (!opened) {
      return make_unexpected(opened.error().display());
    }
    // The four-iterator form also compares lengths, so a result that is cut short or has extra
    // bytes fails too.
    if (!std::equal(opened->begin(), opened->end(), key->view().begin(), key->view().end())) {
      return make_unexpected(std::string("DPAPI roundtrip failed"));
    }
    std::fill(opened->begin(), opened->end(), std::uint8_t{0});
    const fs::path file = *folder / "synthetic-key.dpapi";
    // O_EXCL insists on a new file and O_NOFOLLOW refuses a link in its place. The mode gives
    // access to the owner alone, and what gets written is the sealed form, not the key.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      return make_unexpected(os_error_text(errno));
    }
    const bool written = write_all(
        fd, std::string_view(reinterpret_cast<const char*>(sealed->data()), sealed->size()));
    // Saved before close, which may set errno itself.
    const int err = errno;
    ::close(fd);
    if (!written) {
      return make_unexpected(os_error_text(err));
    }
    if (auto ok = platform::check_private_acl_plain(file, false); !ok) {
      return make_unexpected(ok.error().display());
    }
    return {};
  };
  if (auto ok = run(); !ok) {
    return fail_row(kName, start, ok.error());
  }
  return pass_row(kName, start,
                  Value::object({{"owner_system_only", Value::boolean(true)},
                                 {"current_user_dpapi", Value::boolean(true)}}));
}

Result<> run_windows_diagnostics(const fs::path& output, const std::optional<std::string>& peer,
                                 const std::function<void(std::string_view)>& print) {
  const Instant start = std::chrono::steady_clock::now();
  std::vector<CaseRow> rows;
  // Shares the run's start instant, so its elapsed time counts from the start of the run; the
  // later checks take their own.
  rows.push_back(check_private_acl_and_dpapi(start));
  rows.push_back(check_h264_input_negotiation());
  rows.push_back(check_h264_negotiation_matrix());
  rows.push_back(check_synthetic_h264());
  rows.push_back(check_desktop_h264_in_process());
  rows.push_back(check_hevc_hardware_probe());
  rows.push_back(check_screen_capture_and_expiry());
  // Without a peer the check is left out altogether: the report has seven cases, or eight with
  // one.
  if (peer) {
    rows.push_back(check_selected_peer_udp_rtt(*peer));
  }
  const bool all_ok = std::all_of(rows.begin(), rows.end(), [](const CaseRow& r) { return r.ok; });
  const std::string text = report_text(rows, build::version);

  // Written in place: a new file, never an existing one.
  const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    return make_unexpected(AnyError(TextError{os_error_text(errno)}));
  }
  // The sync comes before the closing line is printed, so that line appears only once the system
  // has accepted the whole report for storage. An error here can leave a partial file behind.
  if (!write_all(fd, text) || ::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return make_unexpected(AnyError(TextError{os_error_text(err)}));
  }
  print(kClosingLine);
  ::close(fd);
  // The report is complete at this point; the error tells the caller that at least one of its
  // cases failed.
  if (!all_ok) {
    return make_unexpected(AnyError(TextError{std::string(kFailedChecks)}));
  }
  return {};
}

}  // namespace ostrel::agent::diagnostics
