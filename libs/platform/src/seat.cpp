#include "ostrel/platform/seat.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "ostrel/base/json_read.hpp"
#include "ostrel/platform/process.hpp"
#include "ostrel/platform/system_root.hpp"

namespace ostrel::platform {
namespace json = base::json;

namespace {

constexpr std::size_t kMaxRecordBytes = 64 * 1024;

const json::Reader<SeatRecord>& seat_reader() {
  static const json::Reader<SeatRecord> reader = json::object<SeatRecord>(
      json::UnknownMembers::Refuse, json::member("session", &SeatRecord::session),
      json::optional_member("uid", &SeatRecord::uid),
      json::optional_member("logon_id", &SeatRecord::logon_id),
      json::member_or("display", &SeatRecord::display, std::string()),
      json::member_or("xauthority", &SeatRecord::xauthority, std::string()),
      json::member_or("secure_display", &SeatRecord::secure_display, std::string()),
      json::member_or("secure_xauthority", &SeatRecord::secure_xauthority, std::string()),
      json::member_or("input_desktop", &SeatRecord::input_desktop, std::string("Default")));
  return reader;
}

bool root_only(const struct stat& st) {
  return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  std::uint32_t v = 0;
  const auto* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || p != end || text.empty()) {
    return std::nullopt;
  }
  return v;
}

}  // namespace

std::optional<SeatRecord> read_seat_record_file(const std::filesystem::path& file) {
  struct stat folder {};
  if (::lstat(file.parent_path().c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) ||
      !root_only(folder)) {
    return std::nullopt;
  }
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) {
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !root_only(st) ||
      st.st_size > static_cast<off_t>(kMaxRecordBytes)) {
    return std::nullopt;
  }
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t r = ::read(fd.get(), text.data() + got, text.size() - got);
    if (r < 0 && errno == EINTR) {
      continue;
    }
    if (r <= 0) {
      return std::nullopt;
    }
    got += static_cast<std::size_t>(r);
  }
  auto record = json::read(text, seat_reader());
  if (!record) {
    return std::nullopt;
  }
  if (record->input_desktop != "Default" && record->input_desktop != "Winlogon") {
    return std::nullopt;
  }
  return std::move(*record);
}

std::optional<SeatRecord> read_seat_record() {
  auto path = system_path(kSeatRecordPath);
  if (!path) {
    return std::nullopt;
  }
  return read_seat_record_file(*path);
}

std::string seat_record_document(const SeatRecord& r) {
  nlohmann::ordered_json doc;
  doc["session"] = r.session;
  doc["uid"] = r.uid ? nlohmann::ordered_json(*r.uid) : nlohmann::ordered_json(nullptr);
  doc["logon_id"] =
      r.logon_id ? nlohmann::ordered_json(*r.logon_id) : nlohmann::ordered_json(nullptr);
  doc["display"] = r.display;
  doc["xauthority"] = r.xauthority;
  doc["secure_display"] = r.secure_display;
  doc["secure_xauthority"] = r.secure_xauthority;
  doc["input_desktop"] = r.input_desktop;
  return doc.dump() + "\n";
}

expected<void, std::string> write_seat_record(const SeatRecord& record) {
  auto path = system_path(kSeatRecordPath);
  if (!path) {
    return make_unexpected(std::string("no usable system root"));
  }
  if (auto made = ensure_root_folder(path->parent_path()); !made) {
    return make_unexpected(std::string("seat folder: ") + std::strerror(made.error()));
  }
  auto temp = *path;
  temp += ".tmp";
  ::unlink(temp.c_str());
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd) {
    return make_unexpected(std::string("seat record: ") + std::strerror(errno));
  }
  const std::string text = seat_record_document(record);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t w = ::write(fd.get(), text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) {
      continue;
    }
    if (w <= 0) {
      ::unlink(temp.c_str());
      return make_unexpected(std::string("seat record write failed"));
    }
    done += static_cast<std::size_t>(w);
  }
  if (::fchmod(fd.get(), 0644) != 0 || ::fsync(fd.get()) != 0 ||
      ::rename(temp.c_str(), path->c_str()) != 0) {
    ::unlink(temp.c_str());
    return make_unexpected(std::string("seat record: ") + std::strerror(errno));
  }
  return {};
}

std::optional<std::string> seat_logon_sid(const SeatRecord& record) {
  if (!record.uid || !record.logon_id) {
    return std::nullopt;
  }
  return "S-1-5-5-" + std::to_string(*record.logon_id >> 32) + "-" +
         std::to_string(*record.logon_id & 0xFFFFFFFFu);
}

std::optional<std::uint32_t> session_of_user(uid_t uid) {
  auto seat = read_seat_record();
  if (!seat) {
    return std::nullopt;
  }
  if (uid == 0 || (seat->uid && *seat->uid == uid)) {
    return seat->session;
  }
  return std::nullopt;
}

namespace {

std::atomic<bool>& service_process_mark() {
  static std::atomic<bool> mark{false};
  return mark;
}

}  // namespace

void mark_service_process() {
  service_process_mark().store(true);
}

std::uint32_t own_session_id() {
  if (service_process_mark().load()) {
    return 0;
  }
  if (::geteuid() == 0) {
    if (environment_is_trusted()) {
      if (const char* v = std::getenv(std::string(kSessionIdVariable).c_str())) {
        if (auto n = parse_u32(v)) {
          return *n;
        }
      }
    }
    auto seat = read_seat_record();
    return seat ? seat->session : 0;
  }
  return session_of_user(::getuid()).value_or(0);
}

}  // namespace ostrel::platform
