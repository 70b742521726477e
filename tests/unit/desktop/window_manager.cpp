/*
 * Finds a shown window by its exact title through xdotool, then sends it a WM_DELETE_WINDOW client
 * message over a short-lived X connection.
 */
#include "unit/desktop/window_manager.h"

#include <X11/Xlib.h>

#include <cstdio>

namespace velumar::desktop {

bool RequestClose(const std::string& utf8Title) {
  FILE* pipe =
      popen(("xdotool search --onlyvisible --name '^" + utf8Title + "$' | tail -1").c_str(), "r");
  if (pipe == nullptr) return false;
  unsigned long id = 0;
  const int found = std::fscanf(pipe, "%lu", &id);
  pclose(pipe);
  // With no match the pipe is empty and fscanf returns EOF, so nothing is sent.
  if (found != 1) return false;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = id;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, id, False, NoEventMask, &event);
  // Closing also flushes the event, which XSendEvent may only have queued.
  XCloseDisplay(display);
  return true;
}

}  // namespace velumar::desktop
