#pragma once

// The notices of finished transfers, queued from any session of the process
// and shown as one desktop notification once the queue has been quiet for
// 1.5 s: transfers that end close together make one notification, named by
// the first of them ("“a.txt” alındı ve doğrulandı. (+2 dosya daha)").

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/guarded.hpp"

namespace ostrel::file_transfer {

inline constexpr std::size_t kMaxTransferNotices = 64;
inline constexpr std::chrono::milliseconds kNoticeQuiet{1500};

class TransferNotices {
 public:
  explicit TransferNotices(const base::Clock& clock = base::system_clock());

  // Appends a text (dropped beyond 64, which still counts as a push).
  void queue(std::string text);
  // The body of the next notification once 1.5 s passed since the last
  // push: the only text, or the first with "(+n dosya daha)"; nothing before
  // that or when no text waits.
  std::optional<std::string> take_body();

 private:
  struct Data {
    std::vector<std::string> texts;
    std::optional<base::MonoTime> last_push;
  };
  const base::Clock* clock_;
  base::Guarded<Data> data_;
};

// The process's queue.
TransferNotices& transfer_notices();
void queue_transfer_notice(std::string text);
std::optional<std::string> transfer_notice_body();
// "ostrel · " and the translated "Dosya aktarımı", with the body, as a tray
// notification.
void show_transfer_notification(const std::string& body);
// The title show_transfer_notification uses.
std::string transfer_notification_title();

}  // namespace ostrel::file_transfer
