/*
 * Names, creates and writes the recording files. A label made from the peer's name and a time text
 * form the file name; create_recording_file reserves it on disk as an empty file, and
 * open_recording_part later opens that file, or a numbered further part, for buffered writing.
 * Failures of system calls come back as error codes taken from errno.
 */
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <cerrno>
#include <cstdio>

#include "ostrel/audio/recording.hpp"
#include "ostrel/base/utf8.hpp"

namespace ostrel::audio {

namespace {

// Unicode letters and digits by the C.UTF-8 locale's classes.
bool letter_or_digit(std::uint32_t cp) {
  // Made once and kept for the life of the process. If the system lacks this locale, only ASCII
  // letters and digits count.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (cp < 0x80) {
    return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  }
  if (utf8 == static_cast<locale_t>(0)) {
    return false;
  }
  return iswalnum_l(static_cast<wint_t>(cp), utf8) != 0;
}

// Must be called directly after the failed call, before anything else can change errno.
std::error_code last_error() {
  return {errno, std::generic_category()};
}

}  // namespace

// Keeps letters, digits and hyphens and turns each run of other characters into one space, so
// slashes and dots from a peer's name do not reach the file name. "Ali's  PC!" becomes "Ali s PC".
// The limit of 40 counts code points, not bytes. A name with nothing to keep gets a fixed label.
std::string recording_label(std::string_view peer_name) {
  std::string joined;
  std::size_t chars = 0;
  bool pending_space = false;
  std::size_t at = 0;
  while (at < peer_name.size() && chars < 40) {
    const base::Utf8Sequence seq = base::decode_utf8_at(peer_name, at);
    // An invalid byte is stepped over singly, otherwise the loop would not move on.
    const std::size_t len = seq.length == 0 ? 1 : seq.length;
    const bool keep = seq.length != 0 && (seq.code_point == '-' || letter_or_digit(seq.code_point));
    const std::string_view bytes = peer_name.substr(at, len);
    at += len;
    if (!keep) {
      // The space is written only when another kept character follows, so none appears at the
      // start.
      pending_space = !joined.empty();
      continue;
    }
    if (pending_space) {
      joined.push_back(' ');
      ++chars;
      pending_space = false;
      if (chars >= 40) {
        break;
      }
    }
    joined.append(bytes);  // a valid sequence: the code point's own encoding
    ++chars;
  }
  return joined.empty() ? std::string("Oturum") : joined;
}

// Gives the time in UTC, with hyphens instead of colons between hours, minutes and seconds: 0
// becomes "1970-01-01 00-00-00".
std::string recording_time_text(std::uint64_t unix_seconds) {
  const std::uint64_t days = unix_seconds / 86400;
  const std::uint64_t rest = unix_seconds % 86400;
  // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
  const std::int64_t z = static_cast<std::int64_t>(days) + 719468;
  const std::int64_t era = z / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months are counted from March, which puts the leap day at the end of the year. For day 0 doy
  // is 306 and mp is 10, so the month is 10 - 9 = 1, and the year moves up by one for January and
  // February.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02llu-%02llu-%02llu",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<unsigned long long>(rest / 3600),
                static_cast<unsigned long long>(rest / 60 % 60),
                static_cast<unsigned long long>(rest % 60));
  return text;
}

std::string recording_file_name(std::string_view label, std::string_view time, int n) {
  std::string name = "ostrel ";
  name.append(label).append(" ").append(time);
  if (n >= 2) {
    name.append(" ").append(std::to_string(n));
  }
  return name + ".mp4";
}

// Tries the plain name first and then the suffixes 2 to 99. O_EXCL makes checking and creating one
// step, so two recordings started in the same second cannot get the same file. The file is left
// empty and closed.
expected<std::filesystem::path, std::error_code> create_recording_file(
    const std::filesystem::path& folder, std::string_view label, std::string_view time) {
  for (int n = 1; n <= 99; ++n) {
    const std::filesystem::path path = folder / recording_file_name(label, time, n);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    // Only a taken name is worth another number; a missing folder or a full disk would fail the
    // same way each time.
    if (errno != EEXIST) {
      return make_unexpected(last_error());
    }
  }
  return make_unexpected(std::make_error_code(std::errc::file_exists));
}

// Creates only the last folder, so base must exist. An existing folder is accepted, but lstat
// looks at the entry itself, so a symbolic link to a folder is refused as not a directory.
expected<std::filesystem::path, std::error_code> ensure_recordings_folder(
    const std::filesystem::path& base) {
  const std::filesystem::path folder = base / std::string(kRecordingsFolderName);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return make_unexpected(last_error());
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    return make_unexpected(last_error());
  }
  if (!S_ISDIR(st.st_mode)) {
    return make_unexpected(std::make_error_code(std::errc::not_a_directory));
  }
  return folder;
}

// Takes over the descriptor, which the destructor closes.
BufferedFileSink::BufferedFileSink(int fd) : fd_(fd) {
  buffer_.reserve(kBufferBytes);
}

// A write error at this point is lost. Callers that need to know must call flush themselves first.
BufferedFileSink::~BufferedFileSink() {
  (void)flush();
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

// write may take only part of the data or be interrupted by a signal, so it is repeated until
// nothing is left. On an error, part of the bytes may already be in the file.
expected<void, std::error_code> BufferedFileSink::write_all(ByteView bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return make_unexpected(last_error());
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

expected<void, std::error_code> BufferedFileSink::write(ByteView bytes) {
  // Flushing first keeps the bytes in order. By the time a block of buffer size or more is written
  // directly below, the buffer is empty.
  if (buffer_.size() + bytes.size() > kBufferBytes) {
    if (auto f = flush(); !f) {
      return f;
    }
  }
  if (bytes.size() >= kBufferBytes) {
    return write_all(bytes);
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return {};
}

expected<void, std::error_code> BufferedFileSink::flush() {
  if (buffer_.empty()) {
    return {};
  }
  auto w = write_all(buffer_);
  // Cleared even after an error, so the failed bytes are not written a second time by a later
  // flush or the destructor.
  buffer_.clear();
  return w;
}

// Part 1, like 0, is the path itself; part 2 of "a.mp4" is "a (2).mp4" in the same folder. A stem
// that is empty or not valid UTF-8 is replaced by a fixed word.
std::filesystem::path recording_part_path(const std::filesystem::path& path, std::uint32_t n) {
  if (n <= 1) {
    return path;
  }
  std::string stem = path.stem().string();
  bool valid = !stem.empty();
  for (std::size_t at = 0; valid && at < stem.size();) {
    const auto seq = base::decode_utf8_at(stem, at);
    valid = seq.length != 0;
    at += seq.length;
  }
  if (!valid) {
    stem = "kayit";
  }
  return path.parent_path() / (stem + " (" + std::to_string(n) + ").mp4");
}

expected<std::unique_ptr<Mp4Sink>, std::error_code> open_recording_part(
    const std::filesystem::path& path, std::uint32_t n) {
  // The first part must already exist, since create_recording_file made it, so it is emptied and
  // not created. Later parts must be new, and an existing file of that name is an error instead of
  // being overwritten.
  const int flags = n <= 1 ? O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC
                           : O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  const int fd = ::open(recording_part_path(path, n).c_str(), flags, 0600);
  if (fd < 0) {
    return make_unexpected(last_error());
  }
  return std::unique_ptr<Mp4Sink>(std::make_unique<BufferedFileSink>(fd));
}

// True only for an existing regular file directly inside folder; one in a subfolder does not
// match.
bool is_recording_in_folder(const std::filesystem::path& path,
                            const std::filesystem::path& folder) {
  if (!path.is_absolute() || path.native().find('"') != std::string::npos) {
    return false;
  }
  for (const auto& part : path) {
    if (part == "..") {
      return false;
    }
  }
  const std::filesystem::path parent = path.parent_path();
  // Compares the paths part by part as text, without resolving links. A folder given with a
  // trailing slash has an extra empty part and does not match.
  if (!path.has_filename() || path.filename() == "." ||
      !std::equal(parent.begin(), parent.end(), folder.begin(), folder.end())) {
    return false;
  }
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace ostrel::audio
