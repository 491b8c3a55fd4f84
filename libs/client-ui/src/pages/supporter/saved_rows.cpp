/*
 * Builds the list of saved computers from favorites, recent peers, the book and presence reports,
 * decides which rows a search keeps, and words the presence, countdown and empty-list texts.
 * collect_saved_rows merges the sources into rows, and the label and match functions then work
 * from a finished row alone. A search text has to pass through search_query before
 * saved_row_matches, which folds the row's texts but takes the query as already folded. The
 * current time is passed in, so age and countdown results depend only on the arguments.
 */
#include "ostrel/client_ui/pages/supporter/saved_rows.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "ostrel/base/utf8.hpp"
#include "ostrel/client_ui/pages/supporter/text_rules.hpp"
#include "ostrel/i18n/i18n.hpp"

namespace ostrel::client_ui::supporter {

namespace {

// Empty text counts as blank, because all_of is true over an empty range. Only these six ASCII
// characters are looked at, so a no-break space makes a text non-blank.
bool blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  });
}

// The text is returned as it stands, not trimmed: " Depo " keeps both spaces, while "  " gives no
// value.
std::optional<std::string> non_blank(std::string_view text) {
  if (blank(text)) {
    return std::nullopt;
  }
  return std::string(text);
}

// White space removed, then lower-cased by the Turkish rules ("İ" is "i",
// "I" is "ı"), and the dotless "ı" taken as "i", so that a name matches
// whether its i's were typed with Turkish capitals or with plain ones
// ("BİLGİSAYARI" and "bilgisayari" both find "Depo Bilgisayarı", "OFFICE"
// finds "Office").
std::string fold(std::string_view text) {
  std::u16string utf16;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto len = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < len;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, len, c);
    // U8_NEXT gives a negative value for an ill-formed sequence but still moves i forward, so the
    // loop ends and the bad bytes become U+FFFD.
    if (c < 0) {
      c = 0xFFFD;
    }
    // White space goes from the middle of the text too, so "Depo 2" and "depo2" fold to the same
    // string.
    if (u_isUWhiteSpace(c)) {
      continue;
    }
    UChar u[2];
    std::int32_t n = 0;
    UBool error = false;
    U16_APPEND(u, n, 2, c, error);
    if (!error) {
      utf16.append(u, u + n);
    }
  }
  // Lower-casing can change the length, so a few spare units are added to avoid a second pass in
  // the usual case.
  std::u16string lower(utf16.size() + 8, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  auto n = u_strToLower(lower.data(), static_cast<std::int32_t>(lower.size()), utf16.data(),
                        static_cast<std::int32_t>(utf16.size()), "tr", &status);
  // On overflow ICU returns the length it needs, and the second call gets a buffer of exactly that
  // size. The missing terminator is then only a warning, which U_FAILURE does not count, and the
  // loop below goes by n.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    lower.assign(static_cast<std::size_t>(n), u'\0');
    status = U_ZERO_ERROR;
    n = u_strToLower(lower.data(), n, utf16.data(), static_cast<std::int32_t>(utf16.size()), "tr",
                     &status);
  }
  std::string out;
  if (U_FAILURE(status)) {
    return out;
  }
  for (std::int32_t i = 0; i < n;) {
    UChar32 c = 0;
    U16_NEXT(lower.data(), i, n, c);
    // This has to come after the lower-casing, since the Turkish rules are what turn "I" into "ı":
    // "OFFICE" becomes "offıce" and only here "office".
    base::append_utf8(out, static_cast<std::uint32_t>(c == 0x0131 ? U'i' : c));
  }
  return out;
}

// The first match wins. The pointer refers into the list, so it holds only while that vector is
// neither changed nor destroyed; it is null when no item has the code.
template <typename T>
const T* find_code(const std::vector<T>& list, std::string_view code) {
  for (const auto& item : list) {
    if (item.code == code) {
      return &item;
    }
  }
  return nullptr;
}

// Presence records keep the code in id rather than in code, so find_code cannot be used for them.
const local_stores::PresenceRecord* find_report(
    const std::vector<local_stores::PresenceRecord>& list, std::string_view code) {
  for (const auto& item : list) {
    if (item.id == code) {
      return &item;
    }
  }
  return nullptr;
}

std::optional<std::string> non_blank_opt(const std::optional<std::string>& text) {
  return text ? non_blank(std::string_view(*text)) : std::nullopt;
}

}  // namespace

// The times are unsigned, so a report from the future and one from the past are tested separately,
// and the age is subtracted only when now is the larger. A checked_at slightly ahead of now is
// accepted, up to kPresenceAheadSeconds, and a report exactly kPresenceMaxAgeSeconds old still
// counts.
Presence report_presence(const local_stores::PresenceRecord& report, std::uint64_t now) {
  if (report.checked_at > now + kPresenceAheadSeconds ||
      (now > report.checked_at && now - report.checked_at > kPresenceMaxAgeSeconds)) {
    return Presence::Unknown;
  }
  switch (report.state) {
    case local_stores::PresenceState::Online:
      return Presence::Online;
    case local_stores::PresenceState::Offline:
      return Presence::Offline;
    default:
      return Presence::Unknown;
  }
}

// Only favorites and recent peers create rows; the book and the presence reports just fill in
// details. Favorites come first in their own order, then the other recent peers, newest first.
// With favorites B, A and recent peers A at 50, C at 70 and D at 90, the rows are B, A, D, C.
std::vector<SavedComputer> collect_saved_rows(const SavedSources& sources) {
  std::vector<std::string> codes;
  for (const auto& f : sources.favorites) {
    if (std::find(codes.begin(), codes.end(), f.code) == codes.end()) {
      codes.push_back(f.code);
    }
  }
  // Pointers are sorted instead of the records, which leaves the caller's list in its order and
  // copies no records.
  std::vector<const local_stores::RecentPeer*> recents;
  for (const auto& r : sources.recent_peers) {
    recents.push_back(&r);
  }
  std::stable_sort(recents.begin(), recents.end(),
                   [](const auto* a, const auto* b) { return a->at > b->at; });
  for (const auto* r : recents) {
    if (std::find(codes.begin(), codes.end(), r->code) == codes.end()) {
      codes.push_back(r->code);
    }
  }
  // The cut comes after the merge, so the oldest recent peers drop out first and favorites only
  // when they exceed the limit by themselves.
  if (codes.size() > kMaxSavedRows) {
    codes.resize(kMaxSavedRows);
  }

  std::vector<SavedComputer> rows;
  rows.reserve(codes.size());
  for (auto& code : codes) {
    const auto* recent = find_code(sources.recent_peers, code);
    const auto* favorite = find_code(sources.favorites, code);
    const auto* entry = find_code(sources.book, code);
    const auto* report = find_report(sources.presence, code);
    SavedComputer row;
    if (recent) {
      row.last_connected = recent->at;
    }
    if (report) {
      row.presence = report_presence(*report, sources.now);
      if (row.presence == Presence::Offline) {
        // Zero stands for an offline report without a last-seen time.
        row.offline_since = report->last_seen.value_or(0);
      }
      // The name is taken from the first source with a non-blank one: the report, the recent peer,
      // the favorite, then the book's label.
      row.name = non_blank_opt(report->name);
    }
    if (!row.name && recent) {
      row.name = non_blank(std::string_view(recent->name));
    }
    if (!row.name && favorite) {
      row.name = non_blank(std::string_view(favorite->name));
    }
    if (!row.name && entry) {
      row.name = non_blank(std::string_view(entry->label));
    }
    // A report settles alias and company alone, even when its own are blank; the labels are asked
    // only for a code that has no report.
    if (report) {
      row.alias = non_blank_opt(report->alias);
      row.company = non_blank_opt(report->group);
    } else {
      row.alias = controller_client::peer_alias(sources.labels, code);
      row.company = controller_client::peer_company(sources.labels, code);
    }
    // The code is moved out last because the lookups above still read it.
    row.code = std::move(code);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string search_query(std::string_view search_text) {
  return fold(search_text);
}

// Alias first, then name, and the grouped code when the row has neither, so a row is not left
// without a label for want of a name.
std::string saved_row_label(const SavedComputer& row) {
  if (row.alias) {
    return *row.alias;
  }
  if (row.name) {
    return *row.name;
  }
  return group_in_threes(row.code);
}

// The query must come from search_query. That also strips its spaces, so a code typed in groups,
// such as "123 456", still finds "123456". An empty query keeps the row.
bool saved_row_matches(const SavedComputer& row, std::string_view query) {
  if (query.empty() || row.code.find(query) != std::string::npos) {
    return true;
  }
  if (fold(saved_row_label(row)).find(query) != std::string::npos) {
    return true;
  }
  // An alias hides the name in the label, so the name is searched separately and the row can be
  // found by either.
  return row.name && fold(*row.name).find(query) != std::string::npos;
}

std::string presence_hover_text(Presence presence) {
  switch (presence) {
    case Presence::Online:
      return std::string(i18n::tr("Çevrimiçi"));
    case Presence::Offline:
      return std::string(i18n::tr("Çevrimdışı"));
    default:
      return std::string(
          i18n::tr("Durum bilinmiyor: yalnızca bağlandığınız veya hesabınızdaki bilgisayarların "
                   "durumu görünür"));
  }
}

// An open session overrides whatever the presence value says.
std::string device_presence_word(const PresenceValue& value, bool in_session) {
  if (in_session) {
    return std::string(i18n::tr("Oturum aktif"));
  }
  switch (value.kind) {
    case PresenceValue::Kind::Connecting:
      return std::string(i18n::tr("Bağlanıyor"));
    case PresenceValue::Kind::Online:
      return std::string(i18n::tr("Çevrimiçi"));
    case PresenceValue::Kind::Custom:
      return i18n::tr_composite(value.text);
    default:
      return std::string(i18n::tr("Çevrimdışı"));
  }
}

// The end moment itself already counts as expired, and testing it first keeps the unsigned
// subtraction from wrapping. With 125 seconds left the parts are 2 and 5, with 60 they are 1 and
// 0, and with 59 only the seconds are shown.
std::string countdown_label(std::uint64_t end, std::uint64_t now) {
  if (now >= end) {
    return std::string(i18n::tr("süresi doldu"));
  }
  const std::uint64_t left = end - now;
  if (left >= 60) {
    return i18n::interpolate_placeholders(i18n::tr("{m} dk {s} sn"),
                                          {{"m", left / 60}, {"s", left % 60}});
  }
  return i18n::interpolate_placeholders(i18n::tr("{s} sn"), {{"s", left}});
}

std::string account_device_title(std::string_view name) {
  if (blank(name)) {
    return std::string(i18n::tr("Adsız cihaz"));
  }
  return std::string(name);
}

// Being this computer takes precedence over the online flag.
std::string account_device_subtitle(bool online, bool this_computer) {
  if (this_computer) {
    return std::string(i18n::tr("Bu bilgisayar"));
  }
  if (online) {
    return std::string(i18n::tr("Çevrimiçi"));
  }
  return std::string(i18n::tr("Çevrimdışı · Uyandır"));
}

// A running search explains the empty list before the section or the sign-in state is considered.
// Section numbers other than 2 and 3 get the text about open sessions.
std::string empty_section_text(std::uint8_t section, bool search_active, bool signed_in) {
  if (search_active) {
    return std::string(i18n::tr("Aramayla eşleşen bilgisayar yok."));
  }
  switch (section) {
    case 2:
      return std::string(
          signed_in ? i18n::tr("Rehbere Hesap sayfasından kişi ekleyin.")
                    : i18n::tr("Rehber hesabınızda tutulur. Giriş yapınca burada görünür."));
    case 3:
      return std::string(
          signed_in
              ? i18n::tr("Henüz kayıtlı cihaz yok. Web panelinden “Davet oluştur” ile ekleyin.")
              : i18n::tr("Hesabınızla giriş yapınca cihazlarınız burada listelenir."));
    default:
      return std::string(i18n::tr("Şu anda açık oturum yok."));
  }
}

std::string empty_saved_text(bool search_active) {
  return std::string(search_active ? i18n::tr("Aramayla eşleşen bilgisayar yok.")
                                   : i18n::tr("Bağlandığınız bilgisayarlar burada görünür."));
}

}  // namespace ostrel::client_ui::supporter
