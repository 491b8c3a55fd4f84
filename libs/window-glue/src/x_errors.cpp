#include "x_errors.hpp"

#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <mutex>
#include <string>

#include "ostrel/window_glue/log.hpp"

namespace ostrel::window_glue {
namespace {

XErrorHandler previous_handler = nullptr;

int filter_x_error(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow && error->request_code == X_SendEvent) {
    glue_log(LogLevel::Debug, "an event sent to window " + std::to_string(error->resourceid) +
                                  " found it already destroyed");
    return 0;
  }
  // A drag's source window that went away while its list of types was read.
  if (error->error_code == BadWindow && error->request_code == X_GetProperty) {
    glue_log(LogLevel::Debug, "window " + std::to_string(error->resourceid) +
                                  " was gone when its property was read");
    return 0;
  }
  // A drag's source window that went away while the drag watch asked for
  // (or gave up) its destruction.
  if (error->error_code == BadWindow && error->request_code == X_ChangeWindowAttributes) {
    glue_log(LogLevel::Debug, "window " + std::to_string(error->resourceid) +
                                  " was gone when its events were selected");
    return 0;
  }
  return previous_handler != nullptr ? previous_handler(display, error) : 0;
}

}  // namespace

void install_x_error_filter() {
  static std::once_flag once;
  std::call_once(once, [] { previous_handler = XSetErrorHandler(filter_x_error); });
}

}  // namespace ostrel::window_glue
