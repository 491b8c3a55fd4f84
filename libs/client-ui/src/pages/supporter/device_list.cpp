/*
 * Draws the supporter's device lists: a row of section tabs with a search box, and under it either
 * the saved computers as rows or another section as a grid of cards. device_list_ui() runs on each
 * pass: it settles the section through effective_section(), lets the tabs change it, then filters
 * and draws that section's content. Nothing is executed here; clicks are appended to the caller's
 * ViewerCommands. HomeState carries the chosen section, the search text and the time of the last
 * presence watch from one pass to the next.
 */
#include "ostrel/client_ui/pages/supporter/device_list.hpp"

#include <algorithm>
#include <cmath>

#include "ostrel/client_ui/bodies/card_frame.hpp"
#include "ostrel/client_ui/pages/supporter/code_field.hpp"
#include "ostrel/client_ui/pages/supporter/device_card.hpp"
#include "ostrel/client_ui/pages/supporter/device_menu.hpp"
#include "ostrel/client_ui/pages/supporter/label_dialog.hpp"
#include "ostrel/client_ui/pages/supporter/saved_rows.hpp"
#include "ostrel/client_ui/pages/supporter/text_rules.hpp"
#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/pills.hpp"
#include "ostrel/controller_client/peer_labels.hpp"
#include "ostrel/i18n/format.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/local_stores/blocked_devices.hpp"
#include "ostrel/ui/containers.hpp"
#include "ostrel/ui/context.hpp"

namespace ostrel::client_ui::supporter {

namespace {

using i18n::interpolate_placeholders;
using i18n::tr;

// These numbers are what home.section holds. effective_section() takes a value above kMyDevices as
// no valid choice, so kMyDevices has to remain the highest if a section is added.
constexpr std::uint8_t kOpenSessions = 0;
constexpr std::uint8_t kSaved = 1;
constexpr std::uint8_t kBook = 2;
constexpr std::uint8_t kMyDevices = 3;

// A book entry may have an empty label; its grouped code then serves as the title, so a card is
// not left without one.
std::string grouped_name(const std::string& name, const std::string& code) {
  return name.empty() ? group_in_threes(code) : name;
}

// Edits home.search_text in place. device_list_ui() reads that text after the tabs and this box
// are drawn, so typing filters the list in the same pass.
void search_box(ui::Ui& ui, HomeState& home) {
  const Palette& p = current_palette();
  // Laying out from the right puts the box at the far end of the row, whatever the tabs before it
  // have used.
  ui.with_layout(ui::Layout::right_to_left(ui::Align::Center), [&](ui::Ui& rtl) {
    // The 24 is the frame's two side margins of 12. With 130 available the field gets 106; 200
    // gives 176, cut to 150; 90 gives 66, raised to 80, the same least width the one-row test in
    // home_sections_ui() reserves.
    const float w = std::clamp(rtl.available_width() - 24.0f, 80.0f, 150.0f);
    ui::Frame::none()
        .with_fill(p.input_fill)
        .with_stroke({1.0f, p.border})
        .with_corner_radius(ui::CornerRadius(6.0f))
        .with_inner_margin({12.0f, 12.0f, 0.0f, 0.0f})
        .show(rtl, [&](ui::Ui& box) {
          box.allocate_ui_with_layout({w, 32.0f}, ui::Layout::left_to_right(ui::Align::Center),
                                      [&](ui::Ui& field) {
                                        // The frame around it already paints the fill and the
                                        // border, so the field's own frame is turned off.
                                        field.add(ui::TextEdit::singleline(home.search_text)
                                                      .id_salt("ostrel-device-search")
                                                      .hint_text(std::string(tr("ID ya da ad ara")))
                                                      .font(inter(12.5f))
                                                      .frame(false)
                                                      .desired_width(w));
                                      });
        });
  });
}

// The section tabs and, at the right end, the search box; where they do not
// fit side by side (the main window's smallest size) the tabs take rows of
// their own and the search box one under them.
void home_sections_ui(ui::Ui& ui, std::uint8_t& shown, std::size_t open, HomeState& home) {
  // The same gap goes into the width sum, the row breaking and the spacing of the drawn rows. If
  // one of them differed, tabs measured as fitting could run past the edge.
  constexpr float kTabGap = 18.0f;
  struct Tab {
    std::uint8_t section;
    std::string label;
  };
  std::vector<Tab> tabs;
  // Without open sessions this tab is left out. effective_section() never yields kOpenSessions for
  // a count of zero, so the section being shown still has a tab.
  if (open > 0) {
    tabs.push_back(
        {kOpenSessions, i18n::interpolate_placeholders(tr("Açık oturumlar ({n})"), {{"n", open}})});
  }
  tabs.push_back({kSaved, std::string(tr("Kayıtlı bilgisayarlar"))});
  tabs.push_back({kBook, std::string(tr("Rehber"))});
  tabs.push_back({kMyDevices, std::string(tr("Cihazlarım"))});
  std::vector<float> widths;
  float tabs_width = 0.0f;
  for (const Tab& t : tabs) {
    widths.push_back(segment_tab_width(ui, t.label));
    // A gap is added for each tab but the first: widths of 100, 120 and 90 give 100 + 138 + 108 =
    // 346.
    tabs_width += widths.back() + (widths.size() > 1 ? kTabGap : 0.0f);
  }
  // The search box's least width (80) and its frame's margins.
  const bool one_row = tabs_width + kTabGap + 80.0f + 24.0f <= ui.available_width();
  // A click sets both values: shown switches the content drawn later in this pass, home.section
  // keeps the choice for the next ones. A fallback section is not written to home.section, so the
  // user's own choice comes back once it is possible again.
  auto tab = [&](ui::Ui& row, const Tab& t) {
    if (segment_tab_button(row, std::nullopt, t.label, shown == t.section).clicked()) {
      shown = t.section;
      home.section = t.section;
    }
  };
  if (one_row) {
    ui.horizontal([&](ui::Ui& row) {
      row.spacing_mut().item_spacing.x = kTabGap;
      for (const Tab& t : tabs) {
        tab(row, t);
      }
      search_box(row, home);
    });
    return;
  }
  // Each value is the index of the first tab in a row, and a row ends where the next begins. With
  // four tabs and starts of {0, 2}, the rows hold tabs 0 to 1 and 2 to 3, the last end coming from
  // tabs.size().
  const auto starts = flow_row_starts(widths, ui.available_width(), kTabGap);
  for (std::size_t r = 0; r < starts.size(); ++r) {
    const std::size_t end = r + 1 < starts.size() ? starts[r + 1] : tabs.size();
    ui.horizontal([&](ui::Ui& row) {
      row.spacing_mut().item_spacing.x = kTabGap;
      for (std::size_t i = starts[r]; i < end; ++i) {
        tab(row, tabs[i]);
      }
    });
  }
  ui.horizontal([&](ui::Ui& row) { search_box(row, home); });
}

// Reserves a fixed 14 by 14 square whatever the state, so the texts of all rows begin at the same
// x. The state is told by shape as well as colour: a dot with a halo, a plain dot, or a hollow
// ring when the presence is neither online nor offline.
void presence_dot(ui::Ui& ui, Presence presence) {
  const Palette& p = current_palette();
  const auto [rect, resp] = ui.allocate_exact_size({14.0f, 14.0f}, ui::Sense::hover());
  const auto& painter = ui.painter();
  switch (presence) {
    case Presence::Online:
      // The translucent halo goes first, as the solid dot is painted over its middle.
      painter.circle_filled(rect.center(), 6.5f, at_alpha(p.success, 40));
      painter.circle_filled(rect.center(), 4.5f, p.success);
      break;
    case Presence::Offline:
      painter.circle_filled(rect.center(), 4.5f, p.text_muted);
      break;
    default:
      painter.circle_stroke(rect.center(), 4.0f,
                            {1.5f, p.dark ? ui::Color32::from_rgb(59, 74, 96)
                                          : ui::Color32::from_rgb(184, 202, 227)});
      break;
  }
  resp.on_hover_text(presence_hover_text(presence));
}

// The "..." button of a saved row and its popup. The entries come from device_menu_entries(); this
// function only draws them and passes on the command of the one clicked.
void row_options_menu(ui::Ui& ui, const SavedComputer& row, bool favourite, bool recent,
                      const AppView& app, ViewerCommands& commands) {
  const std::string label = saved_row_label(row);
  // The id is derived from the enclosing ui, which saved_row() scopes with the row's code. Without
  // that scope the rows would share one id, and one click would open the menu of each of them.
  const ui::Id menu = ui.make_persistent_id(std::string_view("options"));
  // No hover text while the menu is open: it would cover the menu's entries.
  const std::string hover =
      ui.ctx().is_popup_open(menu) ? std::string() : std::string(tr("Seçenekler")) + " · " + label;
  const ui::Response button =
      neutral_icon_button(ui, icons::more, hover, 32.0f, true, tr("Seçenekler"));
  if (button.clicked()) {
    ui.ctx().toggle_popup(menu);
  }
  // Clicks inside the menu do not close it under this behaviour, which is why a chosen entry
  // closes the popup itself.
  ui::popup_below_widget(
      ui, menu, button, ui::PopupCloseBehavior::CloseOnClickOutside, [&](ui::Ui& body) {
        body.set_min_width(210.0f);
        body.spacing_mut().item_spacing = {10.0f, 2.0f};
        // The menu gets the computer's own name, not its alias, since "Favorilere ekle" saves this
        // name with the favourite. A missing name becomes empty here and turns back into no name
        // in device_menu_entries().
        const DeviceMenuRow menu_row{row.code, row.name.value_or(""), favourite, recent};
        for (const auto& e :
             device_menu_entries(menu_row, app.known_devices, app.blocked_devices)) {
          if (icon_text_button(body, e.icon, e.label, current_palette().text_secondary, 210.0f)
                  .clicked()) {
            commands.push_back(e.command);
            body.ctx().close_popup();
          }
        }
      });
}

// The row's presence in words: unknown, online, or offline with the age of
// the last report when there is one.
std::string presence_text(const SavedComputer& row, std::uint64_t now) {
  switch (row.presence) {
    case Presence::Online:
      return std::string(tr("çevrimiçi"));
    case Presence::Offline: {
      // An empty result means there is no age to show, so the text stays at the plain offline word
      // instead of ending in a "last seen" with nothing after it.
      const std::string ago = i18n::format_relative_time(row.offline_since, now);
      if (ago.empty()) {
        return std::string(tr("çevrimdışı"));
      }
      return interpolate_placeholders(tr("çevrimdışı · son görülme {ago}"), {{"ago", ago}});
    }
    default:
      return std::string(tr("durum bilinmiyor"));
  }
}

// The title line (the code, then the alias or else the name, the favourite's
// star and the company) and the line under it (the name when the alias took
// the title, then the presence).
void saved_row_lines(ui::Ui& ui, const SavedComputer& row, bool favourite, std::uint64_t now) {
  const Palette& p = current_palette();
  ui.spacing_mut().item_spacing.y = 2.0f;
  ui.horizontal([&](ui::Ui& title) {
    title.spacing_mut().item_spacing.x = 6.0f;
    title.add(ui::Label(ui::RichText(group_in_threes(row.code))
                            .with_font(inter_semibold(14.0f))
                            .with_color(p.text)));
    // Both branches are optionals of the same row, so this binds to one of them without a copy. It
    // is empty when the row has neither alias nor name, and the title is then the code alone.
    const std::optional<std::string>& shown = row.alias ? row.alias : row.name;
    if (shown) {
      title.add(
          ui::Label(
              ui::RichText("· " + *shown).with_font(inter(13.5f)).with_color(p.text_secondary))
              .truncate());
    }
    if (favourite) {
      icon_image(title, icons::star_fill, 13.0f, p.pending);
    }
    if (row.company) {
      pill_badge(title, icons::building, *row.company, p.accent);
    }
  });
  std::string second;
  // The name is needed here only when the alias took its place above. Alias "Kasa" with name
  // "PC-7" gives "PC-7 · çevrimiçi" on this line; with the name alone it is already in the title,
  // and only the presence follows.
  if (row.alias && row.name) {
    second = *row.name + " · ";
  }
  second += presence_text(row, now);
  ui.add(ui::Label(ui::RichText(second)
                       .with_font(inter(12.0f))
                       .with_color(row.presence == Presence::Online ? p.success : p.text_muted))
             .truncate());
}

// One row of the saved list, 52 high: the dot at the left, the buttons at the right end and the
// two text lines between them. Whether the computer is a favourite or a recent peer is looked up
// by code, because the menu's entries depend on it.
void saved_row(ui::Ui& ui, const SavedComputer& row, const AppView& app, const ViewerView& viewer,
               bool can_start, ViewerCommands& commands) {
  const std::uint64_t now = app.server_time;
  const bool favourite = std::any_of(viewer.favourites.begin(), viewer.favourites.end(),
                                     [&](const auto& f) { return f.code == row.code; });
  const bool recent = std::any_of(viewer.recent_peers.begin(), viewer.recent_peers.end(),
                                  [&](const auto& r) { return r.code == row.code; });
  const std::string label = saved_row_label(row);
  // Scoping by code instead of by position keeps a row's widget state, such as its open menu, with
  // that computer when the list is filtered or reordered.
  ui.push_id(std::string_view(row.code), [&](ui::Ui& inner) {
    inner.allocate_ui_with_layout(
        {inner.available_width(), 52.0f}, ui::Layout::left_to_right(ui::Align::Center),
        [&](ui::Ui& line) {
          line.spacing_mut().item_spacing.x = 8.0f;
          presence_dot(line, row.presence);
          // Widgets added first stand furthest right: menu, files, view only, then "Bağlan". The
          // texts come last so that they take the width that is left, and long names are truncated
          // instead of pushing the buttons out.
          line.with_layout(ui::Layout::right_to_left(ui::Align::Center), [&](ui::Ui& rtl) {
            rtl.spacing_mut().item_spacing.x = 4.0f;
            row_options_menu(rtl, row, favourite, recent, app, commands);
            auto connect_as = [&](viewer::ConnectMode mode) {
              // Checked again here, so no connect command is queued while can_start is false,
              // whatever the button reports.
              if (can_start) {
                commands.push_back(viewer::ConnectByCode{row.code, mode});
              }
            };
            // Disabled while no session may start; their hover texts show
            // either way.
            auto icon_button = [&](Icon icon, std::string_view name, std::string_view short_name) {
              const std::string hover =
                  std::string(name) + "\n" + std::string(short_name) + " · " + label;
              return neutral_icon_button(rtl, icon, hover, 32.0f, can_start, name).clicked();
            };
            if (icon_button(icons::folder, tr("Dosya aktar (ekran açılmaz)"), tr("Dosya aktar"))) {
              connect_as(viewer::ConnectMode::FilesOnly);
            }
            if (icon_button(icons::eye,
                            tr("Yalnızca izle: yalnızca ekranı ister, klavye/fare/pano/dosya yok"),
                            tr("Yalnızca izle"))) {
              connect_as(viewer::ConnectMode::ViewOnly);
            }
            if (theme_button(rtl, icons::link, tr("Bağlan"), ButtonTone::Primary, can_start,
                             kSmallButton, 32.0f)
                    .clicked()) {
              connect_as(viewer::ConnectMode::Full);
            }
            rtl.add_space(6.0f);
            rtl.with_layout(ui::Layout::top_down(ui::Align::Min),
                            [&](ui::Ui& text) { saved_row_lines(text, row, favourite, now); });
          });
        });
  });
}

void empty_text(ui::Ui& ui, const std::string& text) {
  ui.add(ui::Label(ui::RichText(text).with_color(current_palette().text_muted))
             .wrap_mode(ui::TextWrapMode::Wrap));
}

// Draws the saved section: merges the sources into rows, keeps their presence watched, then
// filters and draws them. The watch is handled before the filter, so a search that hides rows, or
// matches none, does not stop their presence from being refreshed.
void saved_computers_list(ui::Ui& ui, const AppView& app, const ViewerView& viewer, HomeState& home,
                          std::string_view query, ViewerCommands& commands) {
  std::vector<controller_client::BookEntry> book;
  // collect_saved_rows() takes book entries of the controller client's type, so the view's entries
  // are converted field by field.
  for (const auto& e : viewer.book_entries) {
    book.push_back(controller_client::BookEntry{e.code, e.label});
  }
  // The snapshot may be null; an empty set of labels then stands in.
  const auto labels = controller_client::peer_labels_snapshot();
  const controller_client::PeerLabels no_labels{};
  const SavedSources sources{
      viewer.favourites, viewer.recent_peers, viewer.presence, book, labels ? *labels : no_labels,
      app.server_time};
  const std::vector<SavedComputer> rows = collect_saved_rows(sources);
  const double now = ui.ctx().input().time;
  // This code runs on every repaint, which can be many times a second, so the time of the last
  // request is kept in home and a new one goes out only after the full interval. An empty list
  // sends nothing and leaves the time alone, so the first row to appear need not wait for a fresh
  // interval.
  if (!rows.empty() && now - home.last_watch_time >= kPresenceWatchEvery) {
    home.last_watch_time = now;
    viewer::WatchPresence watch;
    // Names the codes of all rows, not just those matching the search.
    for (const auto& r : rows) {
      watch.codes.push_back(r.code);
    }
    commands.push_back(std::move(watch));
  }
  // The pointers refer into rows, which is const and outlives them, so filtering copies no row.
  std::vector<const SavedComputer*> shown;
  for (const auto& r : rows) {
    if (saved_row_matches(r, query)) {
      shown.push_back(&r);
    }
  }
  // An idle window would not be drawn again by itself; this wakes it in time for the next watch
  // request.
  if (!rows.empty()) {
    ui.ctx().request_repaint_after(kPresenceWatchEvery);
  }
  if (shown.empty()) {
    empty_text(ui, empty_saved_text(!query.empty()));
    return;
  }
  // Worked out once for all rows. sessions.size() counts each entry in the list, also those in the
  // Ended phase that open_session_count() leaves out.
  const bool can_start = !viewer.account_busy && viewer.sessions.size() < kMaxViewerSessions;
  const Palette& p = current_palette();
  card_frame().with_inner_margin({14.0f, 14.0f, 6.0f, 6.0f}).show(ui, [&](ui::Ui& card) {
    card.set_min_width(card.available_width());
    for (std::size_t i = 0; i < shown.size(); ++i) {
      if (i > 0) {
        // The line is only painted and takes no room in the layout, so one unit is added for it by
        // hand. It starts 22 in, the dot's 14 plus the item spacing of 8, which lines it up with
        // the row's text.
        const ui::Rect r = card.available_rect_before_wrap();
        const float y = r.min.y;
        card.painter().hline(r.min.x + 22.0f, r.max.x, y, {1.0f, p.border});
        card.add_space(1.0f);
      }
      saved_row(card, *shown[i], app, viewer, can_start, commands);
    }
  });
}

// Builds the cards of the three sections shown as a grid; kSaved gives an empty list, as
// device_list_ui() draws it as rows and returns earlier. The keys carry a prefix by kind ("tab",
// "fav", "dev"), so that a session number and a device id with equal digits stay apart.
std::vector<SessionCard> section_cards(std::uint8_t section, const AppView& app,
                                       const ViewerView& viewer) {
  const Palette& p = current_palette();
  std::vector<SessionCard> cards;
  if (section == kOpenSessions) {
    // The session in which this computer is the one being viewed. Its card gets no primary command
    // and no buttons, unlike those of the outgoing sessions below.
    if (app.host_session) {
      SessionCard c;
      c.icon = icons::monitor;
      c.key = "incoming";
      // A guest's label ("Misafir destekçi" without one), else the
      // account supporter's controller id.
      c.title = local_stores::guest_peer_display_name(app.host_session->peer_id,
                                                      app.host_session->peer_name);
      c.subtitle = tr("Gelen · ekranınız");
      c.hover_text = i18n::tr_composite(app.host_session->status_line);
      c.accent = p.success;
      cards.push_back(std::move(c));
    }
    for (const auto& s : viewer.sessions) {
      // open_session_count() skips the same phase. The two conditions have to agree, or the number
      // on the tab would differ from the cards under it.
      if (s.phase == ViewerPhase::Ended) {
        continue;
      }
      SessionCard c;
      c.icon = icons::monitor;
      c.key = "tab" + std::to_string(s.session);
      c.title = s.peer_name;
      c.subtitle = i18n::tr_composite(s.status);
      c.hover_text = c.subtitle;
      c.accent = s.phase == ViewerPhase::Connected ? p.success : p.warning;
      c.selected = viewer.displayed && viewer.displayed->session == s.session;
      c.primary = viewer::FocusSession{s.session};
      c.buttons = {
          {icons::window, std::string(tr("Pencereyi öne getir")), viewer::FocusSession{s.session}},
          {icons::stop, std::string(tr("Bağlantıyı kes")), viewer::EndSession{s.session}}};
      cards.push_back(std::move(c));
    }
  } else if (section == kBook) {
    for (const auto& e : viewer.book_entries) {
      SessionCard c;
      c.icon = icons::monitor;
      c.key = "fav" + e.code;
      c.title = grouped_name(e.label, e.code);
      c.subtitle = group_in_threes(e.code);
      c.hover_text = c.subtitle;
      c.accent = p.accent;
      c.favorite_state = 1;
      c.primary = viewer::ConnectByCode{e.code, viewer::ConnectMode::Full};
      // The same removal command serves the heart button and the card's favourite mark. The last
      // field asks for removal, so the label can be empty.
      const ViewerCommand remove = viewer::SaveBookEntry{e.code, std::string(), true};
      c.buttons = {{icons::link, std::string(tr("Bağlan")), *c.primary},
                   {icons::heart_fill, std::string(tr("Rehberden çıkar")), remove}};
      c.favorite_command = remove;
      cards.push_back(std::move(c));
    }
  } else if (section == kMyDevices) {
    for (const auto& d : viewer.account_devices) {
      SessionCard c;
      c.icon = icons::laptop;
      c.key = "dev" + d.id;
      c.title = account_device_title(d.name);
      c.subtitle = account_device_subtitle(d.online, d.this_computer);
      // This computer stays muted even while online, since it cannot be connected to from itself.
      c.accent = d.online && !d.this_computer ? p.accent : p.text_muted;
      // Three cases: another device that is online can be connected to, one that is offline can
      // only be woken, and this computer offers neither.
      if (!d.this_computer && d.online) {
        c.primary = viewer::ConnectToDevice{d.id, d.name};
        c.buttons = {{icons::link, std::string(tr("Bağlan")), *c.primary}};
      } else if (!d.this_computer) {
        c.buttons = {{icons::power, std::string(tr("Uyandır")), viewer::WakeDevice{d.id, d.name}}};
      }
      cards.push_back(std::move(c));
    }
  }
  return cards;
}

}  // namespace

// Counts outgoing sessions that have not ended, plus one for an incoming session. Two entries of
// which one has ended, with a host session, make 1 + 1 = 2.
std::size_t open_session_count(const AppView& app, const ViewerView& viewer) {
  const auto live = std::count_if(viewer.sessions.begin(), viewer.sessions.end(),
                                  [](const auto& s) { return s.phase != ViewerPhase::Ended; });
  return static_cast<std::size_t>(live) + (app.host_session ? 1 : 0);
}

// Keeps the user's choice where it can be shown and otherwise picks a section likely to have
// content. With chosen 0, no open session, no recents or favourites and five book entries the
// result is kBook; with chosen 2 and three open sessions it stays 2, so a starting session does
// not pull the user away.
std::uint8_t effective_section(std::uint8_t chosen, std::size_t open_sessions,
                               const ViewerView& viewer) {
  std::uint8_t fallback = kSaved;
  if (open_sessions > 0) {
    fallback = kOpenSessions;
  } else if (!viewer.recent_peers.empty() || !viewer.favourites.empty()) {
    fallback = kSaved;
  } else if (!viewer.book_entries.empty()) {
    fallback = kBook;
  }
  // Only these two cases replace the choice: a number beyond the last section, and open sessions
  // when there are none.
  if (chosen > kMyDevices || (open_sessions == 0 && chosen == kOpenSessions)) {
    return fallback;
  }
  return chosen;
}

// Cards are at least 148 wide with gaps of 10, so n of them need 158n - 10. A width of 620 gives
// 630 / 158 = 3.98, hence 3 columns; a width under 148 still gives one, which also keeps the
// caller from dividing by zero.
std::size_t grid_columns(float width) {
  return std::max<std::size_t>(1, static_cast<std::size_t>(std::floor((width + 10.0f) / 158.0f)));
}

// Returns true only when the sign-in link was clicked; the caller has to act on that, as no
// command is queued for it.
bool device_list_ui(ui::Ui& ui, const AppView& app, const ViewerView& viewer, HomeState& home,
                    ViewerCommands& commands) {
  const std::size_t open = open_session_count(app, viewer);
  std::uint8_t section = effective_section(home.section, open, viewer);
  // Passed by reference: a click on a tab changes section here, so the content below already
  // belongs to the new tab.
  home_sections_ui(ui, section, open, home);
  ui.add_space(2.0f);
  const std::string query = search_query(home.search_text);
  if (section == kSaved) {
    saved_computers_list(ui, app, viewer, home, query, commands);
    return false;
  }
  std::vector<SessionCard> cards = section_cards(section, app, viewer);
  if (!query.empty()) {
    std::erase_if(cards, [&](const SessionCard& c) { return !card_matches(query, c); });
  }
  const bool signed_in = viewer.account_name.has_value();
  if (cards.empty()) {
    empty_text(ui, empty_section_text(section, !query.empty(), signed_in));
    // Only the book and the user's devices offer the link; the other sections' empty text stands
    // alone.
    if (!signed_in && (section == kBook || section == kMyDevices)) {
      return link_button(ui, tr("Giriş yap"), true).clicked();
    }
    return false;
  }
  const float width = ui.available_width();
  const std::size_t columns = grid_columns(width);
  // Shares out what the gaps leave: at 620 with 3 columns, (620 - 20) / 3 = 200. Rounding down
  // keeps the sum of the cards within the row.
  const float card_width =
      std::floor((width - static_cast<float>(columns - 1) * 10.0f) / static_cast<float>(columns));
  for (std::size_t i = 0; i < cards.size(); i += columns) {
    ui.horizontal([&](ui::Ui& row) {
      row.spacing_mut().item_spacing.x = 10.0f;
      // The last row may be short: with 7 cards in 3 columns it runs from 6 up to 7, not 9.
      for (std::size_t k = i; k < std::min(cards.size(), i + columns); ++k) {
        contact_card_ui(row, card_width, cards[k], commands);
      }
    });
  }
  return false;
}

}  // namespace ostrel::client_ui::supporter
