// The pointer query sent ahead (see x11_pointer_ahead.hpp). Xlib's internal
// header is needed for the asynchronous reply; it stays in this file (it
// defines min and max as macros).
#include "x11_pointer_ahead.hpp"

#include <X11/Xlib.h>
#include <X11/Xlibint.h>

namespace ostrel::platform {

namespace {

struct PointerAnswer {
  unsigned long sequence = 0;
  bool answered = false;  // a reply or an error came for the query
  bool valid = false;
  bool same_screen = false;
  std::int32_t x = 0, y = 0;
};

// Called by Xlib for each reply or error read while the handler is queued;
// takes only the query's own.
Bool take_pointer_reply(Display* dpy, xReply* rep, char* buf, int len, XPointer data) {
  auto* answer = reinterpret_cast<PointerAnswer*>(data);
  if (dpy->last_request_read != answer->sequence) {
    return False;
  }
  answer->answered = true;
  if (rep->generic.type == X_Error) {
    return False;  // the connection's error handler sees it
  }
  xQueryPointerReply copy;
  // The reply has no words beyond the fixed 32 bytes; any the server sends
  // are discarded.
  const auto* r = reinterpret_cast<const xQueryPointerReply*>(
      _XGetAsyncReply(dpy, reinterpret_cast<char*>(&copy), rep, buf, len,
                      (SIZEOF(xQueryPointerReply) - SIZEOF(xReply)) >> 2, True));
  answer->valid = true;
  answer->same_screen = r->sameScreen != 0;
  answer->x = cvtINT16toInt(r->rootX);
  answer->y = cvtINT16toInt(r->rootY);
  return True;
}

}  // namespace

std::optional<std::pair<std::int32_t, std::int32_t>> query_pointer_ahead(
    void* display, const std::function<void()>& then) {
  Display* dpy = static_cast<Display*>(display);
  PointerAnswer answer;
  _XAsyncHandler async{};
  LockDisplay(dpy);
  xResourceReq* req = nullptr;
  GetResReq(QueryPointer, DefaultRootWindow(dpy), req);
  const bool queued = req != nullptr;
  if (queued) {
    answer.sequence = dpy->request;
    async.next = dpy->async_handlers;
    async.handler = take_pointer_reply;
    async.data = reinterpret_cast<XPointer>(&answer);
    dpy->async_handlers = &async;
  }
  UnlockDisplay(dpy);
  then();
  if (!queued) {
    return std::nullopt;
  }
  if (!answer.answered) {
    XSync(dpy, False);
  }
  LockDisplay(dpy);
  DeqAsyncHandler(dpy, &async);
  UnlockDisplay(dpy);
  if (!answer.valid || !answer.same_screen) {
    return std::nullopt;
  }
  return std::make_pair(answer.x, answer.y);
}

}  // namespace ostrel::platform
