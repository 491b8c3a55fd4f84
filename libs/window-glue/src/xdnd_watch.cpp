#include "xdnd_watch.hpp"

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include "ostrel/window_glue/log.hpp"
#include "uri_list.hpp"

namespace ostrel::window_glue {

namespace {

// The source's list is read whole up to this size (a longer one counts as
// one file without a name, as an unanswered one does).
constexpr long kMaxListBytes = 1 << 20;

}  // namespace

struct XdndWatch::State {
  struct Hover {
    unsigned long source = 0;
    bool asked = false;
  };

  Display* display = nullptr;
  // The window the source's list is converted onto (never mapped).
  Window requestor = 0;
  Atom enter = 0, position = 0, leave = 0, drop = 0, type_list = 0, selection = 0, uri_list = 0,
       property = 0;
  std::map<unsigned long, Hover> hovers;
  // The window whose list was asked for last (one conversion at a time).
  std::optional<unsigned long> asking;
  std::vector<Change> changes;

  // Any thread may ask (the filter runs where an event is pushed); the
  // atoms and the requestor never change after the watch was made. A
  // window's destruction comes only for windows someone selected it on:
  // the program's own and the sources the watch follows.
  bool wants(const XEvent& event) const {
    if (event.type == ClientMessage) {
      const Atom t = event.xclient.message_type;
      return t == enter || t == position || t == leave || t == drop;
    }
    if (event.type == DestroyNotify) {
      return true;
    }
    return event.type == SelectionNotify && event.xselection.requestor == requestor;
  }

  void on_x_event(const XEvent& event) {
    if (event.type == ClientMessage && event.xclient.format == 32) {
      const XClientMessageEvent& m = event.xclient;
      if (m.message_type == enter) {
        start(m.window, m);
      } else if (m.message_type == position) {
        moved(m.window, m);
      } else if (m.message_type == leave || m.message_type == drop) {
        // SDL takes the drop itself and reports its files.
        end(m.window);
      }
    } else if (event.type == SelectionNotify && event.xselection.requestor == requestor) {
      listed(event.xselection);
    } else if (event.type == DestroyNotify) {
      gone(event.xdestroywindow.window);
    }
  }

  // A source that ends (or is killed) without leaving: its window goes
  // with its connection, and the hovers it held end with it.
  void gone(unsigned long source) {
    std::vector<unsigned long> held;
    for (const auto& [window, hover] : hovers) {
      if (hover.source == source) {
        held.push_back(window);
      }
    }
    for (unsigned long window : held) {
      glue_log(LogLevel::Debug, "a drag's source window went away without leaving");
      end(window, false);
    }
  }

  // Whether a hover still follows this source window.
  bool followed(unsigned long source) const {
    return std::any_of(hovers.begin(), hovers.end(),
                       [&](const auto& h) { return h.second.source == source; });
  }

  // Asks for the source window's destruction; false when it is gone already.
  // The property read after the selection is answered only once the server
  // has made it, so a window that lived then sends its destruction later.
  bool follow(unsigned long source) {
    XSelectInput(display, source, StructureNotifyMask);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const bool alive = XGetWindowProperty(display, source, type_list, 0, 0, False, AnyPropertyType,
                                          &type, &format, &count, &after, &data) == Success;
    if (data != nullptr) {
      XFree(data);
    }
    return alive;
  }

  // Whether the source offers a list of files: among the three types of
  // its enter message, or in its list of types when it has more.
  bool offers(unsigned long source, const XClientMessageEvent& m) const {
    if ((m.data.l[1] & 1) == 0) {
      for (int i = 2; i < 5; ++i) {
        if (static_cast<Atom>(m.data.l[i]) == uri_list) {
          return true;
        }
      }
      return false;
    }
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(display, source, type_list, 0, 1024, False, XA_ATOM, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
      if (type == XA_ATOM && format == 32) {
        // Xlib hands 32-bit items as longs.
        const auto* atoms = reinterpret_cast<const unsigned long*>(data);
        found = std::find(atoms, atoms + count, uri_list) != atoms + count;
      }
      XFree(data);
    }
    return found;
  }

  void start(unsigned long window, const XClientMessageEvent& m) {
    const auto source = static_cast<unsigned long>(m.data.l[0]);
    if (!offers(source, m)) {
      end(window);  // text or something else: no files hover
      return;
    }
    if (hovers.contains(window)) {
      end(window);  // a new drag over it, the last one never left
    }
    if (!followed(source) && !follow(source)) {
      end(window);  // the source went away right after it entered
      return;
    }
    hovers[window] = Hover{source, false};
    // Until the source's list comes: one file without a name.
    changes.push_back({window, std::vector<std::string>{std::string()}});
  }

  void moved(unsigned long window, const XClientMessageEvent& m) {
    const auto it = hovers.find(window);
    if (it == hovers.end() || it->second.asked ||
        it->second.source != static_cast<unsigned long>(m.data.l[0])) {
      return;
    }
    it->second.asked = true;
    // The position carries the drag's time from protocol version 1 on.
    const Time time = m.data.l[3] != 0 ? static_cast<Time>(m.data.l[3]) : CurrentTime;
    XDeleteProperty(display, requestor, property);
    XConvertSelection(display, selection, uri_list, property, requestor, time);
    XFlush(display);
    asking = window;
  }

  // Ends the window's hover; the source window is let go once no hover
  // follows it (unless it is gone already). The program starts no drags of
  // its own, so a source is never one of its windows, whose events SDL
  // selected on this connection.
  void end(unsigned long window, bool source_alive = true) {
    const auto it = hovers.find(window);
    if (it != hovers.end()) {
      const unsigned long source = it->second.source;
      hovers.erase(it);
      changes.push_back({window, std::nullopt});
      if (source_alive && !followed(source)) {
        XSelectInput(display, source, NoEventMask);
        XFlush(display);
      }
    }
    if (asking == window) {
      asking.reset();
    }
  }

  void listed(const XSelectionEvent& e) {
    if (!asking || e.selection != selection) {
      return;
    }
    const unsigned long window = *asking;
    asking.reset();
    if (!hovers.contains(window) || e.property == None) {
      return;  // the drag ended meanwhile, or the source gives nothing before the drop
    }
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::optional<std::string> list;
    if (XGetWindowProperty(display, requestor, property, 0, kMaxListBytes / 4, True,
                           AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
      if (format == 8 && after == 0) {
        list.emplace(reinterpret_cast<const char*>(data), count);
      }
      XFree(data);
    }
    if (!list) {
      glue_log(LogLevel::Debug, "the dragged files' list could not be read");
      return;
    }
    changes.push_back({window, uri_list_paths(*list)});
  }
};

namespace {

int sdl_filter(void* state, SDL_Event* event) {
  if (event->type != SDL_SYSWMEVENT) {
    return 1;
  }
  // Of the window system's events only the drag's messages are queued (they
  // wake the loop as input does); the rest never reach the queue.
  const SDL_SysWMmsg* msg = event->syswm.msg;
  return msg != nullptr && msg->subsystem == SDL_SYSWM_X11 &&
                 static_cast<const XdndWatch::State*>(state)->wants(msg->msg.x11.event)
             ? 1
             : 0;
}

}  // namespace

XdndWatch::XdndWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<XdndWatch> XdndWatch::create(SDL_Window* window) {
  SDL_SysWMinfo wm;
  SDL_VERSION(&wm.version);
  if (window == nullptr || SDL_GetWindowWMInfo(window, &wm) != SDL_TRUE ||
      wm.subsystem != SDL_SYSWM_X11 || wm.info.x11.display == nullptr) {
    return nullptr;
  }
  auto s = std::make_unique<State>();
  s->display = wm.info.x11.display;
  std::array<char*, 8> names{
      const_cast<char*>("XdndEnter"),     const_cast<char*>("XdndPosition"),
      const_cast<char*>("XdndLeave"),     const_cast<char*>("XdndDrop"),
      const_cast<char*>("XdndTypeList"),  const_cast<char*>("XdndSelection"),
      const_cast<char*>("text/uri-list"), const_cast<char*>("OSTREL_XDND_HOVER")};
  std::array<Atom, 8> atoms{};
  if (XInternAtoms(s->display, names.data(), static_cast<int>(names.size()), False, atoms.data()) ==
      0) {
    return nullptr;
  }
  s->enter = atoms[0];
  s->position = atoms[1];
  s->leave = atoms[2];
  s->drop = atoms[3];
  s->type_list = atoms[4];
  s->selection = atoms[5];
  s->uri_list = atoms[6];
  s->property = atoms[7];
  XSetWindowAttributes attributes{};
  s->requestor = XCreateWindow(s->display, DefaultRootWindow(s->display), -10, -10, 1, 1, 0, 0,
                               InputOnly, CopyFromParent, 0, &attributes);
  if (s->requestor == 0) {
    return nullptr;
  }
  std::unique_ptr<XdndWatch> w(new XdndWatch(std::move(s)));
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  SDL_SetEventFilter(sdl_filter, w->state_.get());
  return w;
}

XdndWatch::~XdndWatch() {
  SDL_SetEventFilter(nullptr, nullptr);
  SDL_EventState(SDL_SYSWMEVENT, SDL_DISABLE);
  XDestroyWindow(state_->display, state_->requestor);
  XFlush(state_->display);
}

void XdndWatch::on_event(const SDL_Event& event) {
  if (event.type == SDL_SYSWMEVENT && event.syswm.msg != nullptr &&
      event.syswm.msg->subsystem == SDL_SYSWM_X11) {
    state_->on_x_event(event.syswm.msg->msg.x11.event);
  }
}

void XdndWatch::on_pointer_seen(unsigned long window) {
  if (state_->hovers.contains(window)) {
    state_->end(window);
  }
}

bool XdndWatch::any_hover() const {
  return !state_->hovers.empty();
}

std::vector<XdndWatch::Change> XdndWatch::take_changes() {
  return std::exchange(state_->changes, {});
}

}  // namespace ostrel::window_glue
