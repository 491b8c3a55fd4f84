/*
 * Builds one frame of a sample screen from a state object the caller owns: the root window's
 * panels and, while their flags are set, two more windows. The widgets work on that state by
 * reference, and clicks are answered while the frame is being built, so there are no stored
 * callbacks. A window lasts only as long as each frame declares it again, which is why closing one
 * comes down to clearing its flag.
 */
#pragma once

#include <string>
#include <vector>

#include "ostrel/ui/containers.hpp"
#include "ostrel/ui/context.hpp"
#include "ostrel/ui/widgets.hpp"

namespace ostrel::window_glue::demo {

// A small application on the toolkit: panels, rows, a scroll area, a text
// field, a popup and two further windows, for the demo and the GUI tests.
struct DemoState {
  std::string code;
  bool background = true;
  bool show_chat = true;
  bool show_transfer = true;
  int clicks = 0;
  // 0 is Türkçe and 1 is English; the list sets no other value.
  int language = 0;
  // A fraction, 0.35 being 35 %. demo_ui only reads it, so the bar moves when the caller changes
  // it.
  float progress = 0.35f;
  std::vector<std::string> log;
};

// The fixed string and number give the same id on each call, so a caller can address the window
// demo_ui declares.
inline ui::Id chat_viewport_id() {
  return ui::Id::new_(std::string_view("ostrel-chat")).with(1);
}
inline ui::Id transfer_viewport_id() {
  return ui::Id::new_(std::string_view("ostrel-transfer")).with(1);
}

// Runner::AppUi passes only the context, so a caller binds its DemoState in a lambda and keeps it
// alive between frames.
inline void demo_ui(ui::Context& ctx, DemoState& s) {
  using namespace ostrel::ui;
  ui::TopBottomPanel::top("demo_top").exact_height(44).show(ctx, [&](Ui& u) {
    u.horizontal([&](Ui& row) {
      row.heading("ostrel");
      row.label("Uzaktan Kontrol");
    });
  });
  ui::SidePanel::left("nav_rail").exact_width(180).show(ctx, [&](Ui& u) {
    u.add_space(6);
    for (const char* item : {"Bağlan", "Cihazlar", "Sohbet", "Dosya", "Ayarlar"}) {
      u.add(Button(WidgetText(item)).min_size({160, 30}));
    }
  });
  ui::CentralPanel().show(ctx, [&](Ui& u) {
    u.heading("Bağlantı koduyla");
    u.label(
        "Karşı bilgisayarın dokuz haneli kodunu yazın; bağlantı isteği onay için karşı tarafa "
        "gider.");
    u.horizontal([&](Ui& row) {
      row.add(TextEdit::singleline(s.code)
                  .hint_text("123 456 789")
                  .desired_width(220)
                  .id_salt("partner_code"));
      // The field runs before the button, so an edit it makes in this frame is already in the
      // logged text.
      if (row.button("Bağlan").clicked()) {
        ++s.clicks;
        s.log.push_back("Bağlan: " + s.code);
      }
    });
    u.checkbox(s.background, "Arka planda çalış");
    // The closed box's text is picked before the list runs, so a new choice shows there from the
    // next frame.
    ComboBox::from_id_salt("language_choice")
        .selected_text(WidgetText(s.language == 0 ? "Türkçe" : "English"))
        .width(160)
        .show_ui(u, [&](Ui& list) {
          if (list.selectable_label(s.language == 0, "Türkçe").clicked()) {
            s.language = 0;
          }
          if (list.selectable_label(s.language == 1, "English").clicked()) {
            s.language = 1;
          }
        });
    u.add(ProgressBar(s.progress).desired_width(300).desired_height(8));
    u.separator();
    u.label("Son etkinlikler");
    ScrollArea::vertical()
        .id_salt("demo_log")
        .max_height(160)
        .auto_shrink(false, true)
        .show(u, [&](Ui& list) {
          // The remainder keeps the minute to one digit: i = 10 gives "Oturum 11" with "12:00"
          // again.
          for (int i = 0; i < 20; ++i) {
            list.horizontal([&](Ui& row) {
              row.label("Oturum " + std::to_string(i + 1));
              row.with_layout(Layout::right_to_left(Align::Center),
                              [&](Ui& r) { r.small("12:0" + std::to_string(i % 10)); });
            });
          }
        });
    const Response more = u.button("İşlemler");
    if (more.clicked()) {
      // Must be the id given to popup_below_widget, or the button would toggle a popup nobody
      // draws.
      ctx.toggle_popup(Id::new_(std::string_view("demo_actions")));
    }
    popup_below_widget(u, Id::new_(std::string_view("demo_actions")), more,
                       PopupCloseBehavior::CloseOnClick, [&](Ui& menu) {
                         menu.button("Yeniden başlat");
                         menu.button("Oturumu kapat");
                       });
  });
  if (s.show_chat) {
    ViewportBuilder b;
    b.with_title("Sohbet · Demo").with_inner_size({420, 600}).with_min_inner_size({340, 420});
    ctx.show_viewport_immediate(chat_viewport_id(), b, [&](Context& c, ViewportClass) {
      CentralPanel().show(c, [&](Ui& u) {
        u.heading("Oturum sohbeti");
        for (const char* m : {"Merhaba!", "Ekranı görüyorum.", "Dosyayı gönderiyorum."}) {
          Frame f = Frame::group(u.style());
          f.fill = u.visuals().faint_bg_color;
          f.corner_radius = CornerRadius(12, 12, 4, 12);
          f.show(u, [&](Ui& b2) { b2.label(m); });
        }
      });
      // This is the chat window's own input. The current frame has already declared the window;
      // the next one skips it, and that removes it.
      if (c.input().viewport.close_requests > 0) {
        s.show_chat = false;
      }
    });
  }
  if (s.show_transfer) {
    ViewportBuilder b;
    b.with_title("Dosya aktarımı · Demo")
        .with_inner_size({760, 640})
        .with_min_inner_size({460, 420});
    ctx.show_viewport_immediate(transfer_viewport_id(), b, [&](Context& c, ViewportClass) {
      CentralPanel().show(c, [&](Ui& u) {
        u.heading("Dosya aktarımı");
        // The fraction and its text are set separately; change both together.
        u.add(ProgressBar(0.62f).text("62 %").desired_width(400).desired_height(20));
        u.label("rapor.pdf · 1,2 MB");
      });
      if (c.input().viewport.close_requests > 0) {
        s.show_transfer = false;
      }
    });
  }
}

}  // namespace ostrel::window_glue::demo
