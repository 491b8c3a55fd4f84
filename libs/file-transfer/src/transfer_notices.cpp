#include "ostrel/file-transfer/transfer_notices.hpp"

#include "ostrel/i18n/i18n.hpp"
#include "ostrel/platform/desktop_notifications.hpp"

namespace ostrel::file_transfer {

TransferNotices::TransferNotices(const base::Clock& clock) : clock_(&clock) {}

void TransferNotices::queue(std::string text) {
  auto guard = data_.try_lock_clean();
  if (!guard) {
    return;
  }
  if ((*guard)->texts.size() < kMaxTransferNotices) {
    (*guard)->texts.push_back(std::move(text));
  }
  (*guard)->last_push = clock_->mono_now();
}

std::optional<std::string> TransferNotices::take_body() {
  auto guard = data_.try_lock_clean();
  if (!guard) {
    return std::nullopt;
  }
  Data& d = **guard;
  if (!d.last_push || clock_->mono_now() - *d.last_push < kNoticeQuiet) {
    return std::nullopt;
  }
  d.last_push.reset();
  std::vector<std::string> texts;
  texts.swap(d.texts);
  if (texts.empty()) {
    return std::nullopt;
  }
  if (texts.size() == 1) {
    return std::move(texts.front());
  }
  const std::uint64_t more = texts.size() - 1;
  return i18n::tr_plural("{first} (+{n} dosya daha)", more,
                         {{"first", texts.front()}, {"n", more}});
}

TransferNotices& transfer_notices() {
  static TransferNotices notices;
  return notices;
}

void queue_transfer_notice(std::string text) {
  transfer_notices().queue(std::move(text));
}

std::optional<std::string> transfer_notice_body() {
  return transfer_notices().take_body();
}

std::string transfer_notification_title() {
  return "ostrel · " + std::string(i18n::tr("Dosya aktarımı"));
}

void show_transfer_notification(const std::string& body) {
  platform::show_tray_balloon(transfer_notification_title(), body);
}

}  // namespace ostrel::file_transfer
