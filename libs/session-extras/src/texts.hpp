#pragma once

// The texts of the extras that users see, in the program's source language.
// Those marked "as it stands" are stored without a catalogue lookup.

#include <string_view>

namespace ostrel::session_extras::text {

// Terminal states on the supporter's side.
inline constexpr std::string_view kLinkRenewed = "Bağlantı yenilendi; terminali yeniden açın.";
inline constexpr std::string_view kLinkLost = "Bağlantı koptu.";
inline constexpr std::string_view kRemoteShellClosed = "Uzak kabuk kapandı.";
inline constexpr std::string_view kTerminalNotPermitted = "Karşı taraf terminal izni vermedi.";
inline constexpr std::string_view kShellNotStarted = "Uzak kabuk başlatılamadı.";
inline constexpr std::string_view kTerminalBusy = "Uzakta zaten bir terminal açık.";
// As it stands: the title a host running as root sends before it refuses.
inline constexpr std::string_view kRootRefusalTitle = "ostrel yönetici (root) hesabıyla çalışıyor";
inline constexpr std::string_view kShellRefusedAsRoot =
    "Uzak kabuk başlatılamadı: ostrel uzak bilgisayarda yönetici (root) hesabıyla çalışıyor ve "
    "terminal bu haklarla açılmaz.";

// Terminal states on the host.
inline constexpr std::string_view kSessionEnded = "Bağlantı sona erdi.";
inline constexpr std::string_view kSupporterClosedTerminal = "Destekçi terminali kapattı.";
inline constexpr std::string_view kYouClosedTerminal = "Terminali siz kapattınız.";
inline constexpr std::string_view kTerminalPermissionWithdrawn = "Terminal izni kapatıldı.";
inline constexpr std::string_view kShellClosed = "Kabuk kapandı.";
inline constexpr std::string_view kHostRefusedAsRoot =
    "Destekçinin istediği terminal açılmadı: ostrel bu bilgisayarda yönetici (root) hesabıyla "
    "çalışıyor ve terminal bu haklarla açılmaz. ostrel'i kendi hesabınızla başlatın.";
inline constexpr std::string_view kShellNotReading =
    "Kabuk yazılanları okumuyor; terminal kapatıldı.";

// Chat.
inline constexpr std::string_view kChatOverflow = "Çok fazla mesaj geldi; bazıları gösterilmedi.";

// Port forwards requested on the supporter's side.
inline constexpr std::string_view kForwardNotPermitted =
    "Port yönlendirme bu oturumda izinli değil.";
inline constexpr std::string_view kForwardPortRange = "Port 1–65535 arasında olmalı.";
inline constexpr std::string_view kForwardBadHost = "Hedef adres geçersiz.";
inline constexpr std::string_view kForwardTooMany = "En fazla {n} yönlendirme açılabilir.";
inline constexpr std::string_view kForwardPortTaken = "Bu yerel port zaten kullanılıyor.";

// Shell labels.
inline constexpr std::string_view kDefaultShell = "Varsayılan kabuk";
inline constexpr std::string_view kCommandPrompt = "Komut İstemi (cmd.exe)";

// Tunnel states, as they stand.
inline constexpr std::string_view kTunnelRefused = "Karşı taraf reddetti";
inline constexpr std::string_view kTunnelNoPermission = "Bu oturumda izin yok";
inline constexpr std::string_view kTunnelNotAccepted = "Hedef kabul edilmedi";
inline constexpr std::string_view kTunnelClosedByPeer = "Karşı taraf kapattı";
inline constexpr std::string_view kLocalPortNoPermission = "Yerel port için izin yok";
inline constexpr std::string_view kLocalPortInUse = "Yerel port kullanımda";
inline constexpr std::string_view kLocalPortFailed = "Yerel port açılamadı";

}  // namespace ostrel::session_extras::text
