#include "ostrel/file-transfer/transfer_texts.hpp"

#include "ostrel/i18n/i18n.hpp"

namespace ostrel::file_transfer {

using i18n::interpolate_placeholders;
using i18n::tr;

std::string transfer_refusal_text(FailCode code) {
  switch (code) {
    case FailCode::Denied:
      return std::string(tr("dosya izni yok"));
    case FailCode::Invalid:
      return std::string(tr("geçersiz istek"));
    case FailCode::NotFound:
      return std::string(tr("dosya bulunamadı"));
    case FailCode::NoSpace:
      return std::string(tr("alıcı diskte yeterli boş alan yok"));
    case FailCode::TooLargeForFs:
      return std::string(tr("alıcı disk (FAT32) 4 GB'tan büyük dosya alamaz"));
    case FailCode::Integrity:
      return std::string(tr("doğrulama tutmadı, dosya yeniden gönderilmeli"));
    case FailCode::SourceChanged:
      return std::string(tr("kaynak dosya aktarım sırasında değişti"));
    case FailCode::Io:
      return std::string(tr("disk hatası"));
    case FailCode::Busy:
      return std::string(tr("karşı taraf meşgul, sonra yeniden deneyin"));
    case FailCode::Limit:
      return std::string(tr("aktarım sınırı aşıldı"));
    case FailCode::None:
      break;
  }
  return std::string();
}

std::string transfer_status_text(const TransferRow& row) {
  if (row.failure != FailCode::None) {
    return transfer_refusal_text(row.failure);
  }
  switch (row.note) {
    case TransferNote::RestartedSourceChanged:
      return std::string(tr("kaynak değiştiği için baştan başladı"));
    case TransferNote::DirectionRefused:
      return std::string(tr("karşı taraf bu yönde izin vermiyor"));
    case TransferNote::Resumed:
      return std::string(tr("kaldığı yerden devam etti"));
    case TransferNote::ResumedCompleted:
      return std::string(tr("yarım kalan aktarım tamamlandı"));
    case TransferNote::NoSpace:
      return std::string(tr("alıcı diskte yer kalmadı; yer açılınca “Devam et” ile sürer"));
    case TransferNote::None:
      break;
  }
  return std::string();
}

std::optional<std::string> transfer_result_text(const TransferEvent& e) {
  if (const auto* done = std::get_if<event::Done>(&e)) {
    if (!done->incoming) {
      return interpolate_placeholders(tr("“{name}” gönderildi ve doğrulandı."),
                                      {{"name", done->name}});
    }
    if (done->saved_as != done->name) {
      return interpolate_placeholders(
          tr("“{name}” alındı ve doğrulandı: “{saved_as}” olarak kaydedildi."),
          {{"name", done->name}, {"saved_as", done->saved_as}});
    }
    return interpolate_placeholders(tr("“{name}” alındı ve doğrulandı."), {{"name", done->name}});
  }
  if (const auto* failed = std::get_if<event::Failed>(&e)) {
    const std::string reason = transfer_refusal_text(failed->code);
    return interpolate_placeholders(tr("“{name}” aktarılamadı: {reason}."),
                                    {{"name", failed->name}, {"reason", reason}});
  }
  return std::nullopt;
}

TransfersView snapshot_transfers(TransferTable& table, bool files_only) {
  const TransferState s = snapshot_transfer_state(table);
  TransfersView v;
  v.rows.reserve(s.rows.size());
  for (const TransferRow& r : s.rows) {
    v.rows.push_back(TransferRowView{r.key, r.name, transfer_status_text(r), r.saved_as, r.size,
                                     r.done, r.rate, r.eta, r.direction, r.phase});
  }
  if (s.listing) {
    v.listing_path = s.listing->path;
    v.listing_entries = s.listing->entries;
    if (s.listing_failure != FailCode::None) {
      v.listing_error = transfer_refusal_text(s.listing_failure);
    }
    v.listing_has_more = !s.listing->next.empty();
  }
  v.files_only = files_only;
  v.connected = s.connected;
  v.peer_send = s.peer_send;
  v.peer_receive = s.peer_receive;
  return v;
}

}  // namespace ostrel::file_transfer
