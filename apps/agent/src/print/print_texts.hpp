#pragma once

// The status texts of remote printing on the supporter's side (through the
// catalogue, "{name}" the file name, "{error}" the reason).

#include <string_view>

namespace ostrel::agent::print_text {

inline constexpr std::string_view kReceiving = "“{name}” alınıyor…";
inline constexpr std::string_view kNotPrintable =
    "Bu dosya türü yazdırılamaz (yalnızca PDF, resim ve metin).";
// The session has no right to read the host's files.
inline constexpr std::string_view kNoReadRight =
    "Bu oturumda dosya izni yok. Karşı taraf bağlantıyı onaylarken dosya iznini de vermeli.";
inline constexpr std::string_view kNotReceived = "“{name}” alınamadı; yazdırılmadı.";
inline constexpr std::string_view kFetchFailed = "Dosya alınamadı; yazdırılmadı.";
inline constexpr std::string_view kQueued = "“{name}” yazıcıya gönderildi.";
inline constexpr std::string_view kFailed = "“{name}” yazdırılamadı: {error}.";

// The reasons shell_print_file gives.
inline constexpr std::string_view kNameUnreadable = "dosya adı okunamadı";
inline constexpr std::string_view kNothingPrinted = "yazdırma sistemi dosyayı yazdıramadı";
inline constexpr std::string_view kCannotPrint = "bu dosya yazdırılamaz";

}  // namespace ostrel::agent::print_text
