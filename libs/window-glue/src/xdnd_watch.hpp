#pragma once

// Files hovering over the program's windows while another program drags
// them (the X drag-and-drop protocol, XDND). SDL answers the drag itself and
// reports only the drop; the watch reads the same protocol's messages as SDL
// hands them over as window-system events: an event filter beside SDL's own
// handling lets only the drag's messages into the event queue, where the
// runner gives them to the watch in order with the other events. XdndEnter
// starts a hover on one of our windows, the first XdndPosition asks the
// drag's source for its list of files (text/uri-list, converted onto a
// window of the watch's own, so that SDL never takes the answer for a
// drop), XdndLeave and XdndDrop end it, and so does the source window's
// destruction (a source that ended or was killed without leaving: the watch
// selects the window's structure events while it hovers). A hover whose
// list does not come (a source that gives its data only at the drop) counts
// one file without a name. Everything but the filter runs on the GUI thread.

#include <SDL.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::window_glue {

class XdndWatch {
 public:
  // A window's hover as it changed: the files over it, or none when the
  // drag left it (or dropped).
  struct Change {
    unsigned long window = 0;
    std::optional<std::vector<std::string>> files;
  };

  // Watches the drags over windows of the display this SDL window lives on;
  // none when it is not an X window. Turns SDL's window-system events on and
  // installs the filter that keeps all but the drag's out of the event
  // queue (one watch at a time; the filter goes with the watch).
  static std::unique_ptr<XdndWatch> create(SDL_Window* window);
  ~XdndWatch();
  XdndWatch(const XdndWatch&) = delete;
  XdndWatch& operator=(const XdndWatch&) = delete;

  // A window-system event the filter let into the queue (the GUI thread).
  void on_event(const SDL_Event& event);
  // The pointer itself moved over the window or pressed a button there: no
  // drag holds it any more, so a hover the source never ended is over.
  void on_pointer_seen(unsigned long window);
  bool any_hover() const;
  // The changes since the last call, in order.
  std::vector<Change> take_changes();

  struct State;

 private:
  explicit XdndWatch(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace ostrel::window_glue
