#pragma once

// The files of a session recording: the label and the names, the folder
// "ostrel Kayıtlar", the reserved first file, its further parts after a
// codec change, the buffered file sink, and the check before the folder
// of a recording is shown.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "ostrel/audio/fragmented_mp4.hpp"
#include "ostrel/base/expected.hpp"

namespace ostrel::audio {

inline constexpr std::string_view kRecordingsFolderName = "ostrel Kayıtlar";

// Texts of the recording status and the audio notice (catalogue keys).
inline constexpr std::string_view kOlderHostText =
    "Karşı cihaz kayıt bildirimini gösteremiyor (eski sürüm); kayıt yapılamaz.";
inline constexpr std::string_view kNoConfirmationText =
    "Karşı taraf kayıt bildirimini onaylamadı; kayıt yapılmadı.";
inline constexpr std::string_view kFolderFailedText = "“{folder}” klasörü oluşturulamadı.";
inline constexpr std::string_view kStartFailedText = "Kayıt başlatılamadı.";
inline constexpr std::string_view kWriteStoppedText = "Kayıt dosyasına yazılamadı; kayıt durdu.";
inline constexpr std::string_view kFinishFailedText = "Kayıt dosyasına yazılamadı.";
inline constexpr std::string_view kNoPictureText = "Kayda hiç görüntü gelmedi.";
inline constexpr std::string_view kMicrophoneStoppedText = "Mikrofon durdu.";
inline constexpr std::string_view kNotARecordingText = "kayıt dosyası bulunamadı";

// The peer's display name reduced for file names: letters, digits and "-"
// kept, runs of anything else one space, at most 40 characters, "Oturum"
// when nothing is left.
std::string recording_label(std::string_view peer_name);

// "YYYY-MM-DD hh-mm-ss" of whole seconds since 1970 (UTC, proleptic Gregorian).
std::string recording_time_text(std::uint64_t unix_seconds);

// "ostrel {label} {time}.mp4", and for n of 2 and more "ostrel {label} {time} {n}.mp4".
std::string recording_file_name(std::string_view label, std::string_view time, int n);

// Creates the first file of a recording, empty, as a new file: the first
// free name for n = 1..99 (an existing file of every name: file_exists).
expected<std::filesystem::path, std::error_code> create_recording_file(
    const std::filesystem::path& folder, std::string_view label, std::string_view time);

// "ostrel Kayıtlar" in `base`: created when missing (not its parents); it
// must then be a real folder, not a link.
expected<std::filesystem::path, std::error_code> ensure_recordings_folder(
    const std::filesystem::path& base);

// A file behind an 8 KiB write buffer. Destroying it writes what is
// buffered and closes the file.
class BufferedFileSink final : public Mp4Sink {
 public:
  static constexpr std::size_t kBufferBytes = 8192;
  explicit BufferedFileSink(int fd);
  ~BufferedFileSink() override;
  BufferedFileSink(const BufferedFileSink&) = delete;
  BufferedFileSink& operator=(const BufferedFileSink&) = delete;
  expected<void, std::error_code> write(ByteView bytes) override;
  expected<void, std::error_code> flush() override;

 private:
  expected<void, std::error_code> write_all(ByteView bytes);
  int fd_;
  Bytes buffer_;
};

// Part n of a recording: parts 0 and 1 are the reserved file itself
// (truncated), part n >= 2 the new sibling "{stem} ({n}).mp4" ("kayit" as
// stem when the name has none or it is not valid UTF-8).
expected<std::unique_ptr<Mp4Sink>, std::error_code> open_recording_part(
    const std::filesystem::path& path, std::uint32_t n);
std::filesystem::path recording_part_path(const std::filesystem::path& path, std::uint32_t n);

// A path the GUI may show: absolute, no double quote, no "..", directly in
// `folder` (compared component by component) and an existing regular file
// (not a folder, not a link).
bool is_recording_in_folder(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace ostrel::audio
