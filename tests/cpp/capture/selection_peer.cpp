// Another X client for the selection and shortcut tests: a focused window
// that owns PRIMARY with a text (--primary TEXT), or that takes the CLIPBOARD
// with a text when it receives a plain Control+C (--copy TEXT). Prints
// "ready" once it has the focus, "key <keysym> <modifier mask>" for every key
// press it receives, and "copied" after a Control+C. Runs until killed.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const bool primary = std::strcmp(argv[1], "--primary") == 0;
  const std::string text = argv[2];
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 200, 100, 0, 0, 0xffffff);
  XSelectInput(d, w, KeyPressMask | StructureNotifyMask);
  XMapWindow(d, w);
  for (XEvent e;;) {
    XNextEvent(d, &e);
    if (e.type == MapNotify) break;
  }
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  const Atom targets = XInternAtom(d, "TARGETS", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  const Atom text_atom = XInternAtom(d, "TEXT", False);
  if (primary) XSetSelectionOwner(d, XA_PRIMARY, w, CurrentTime);
  XSync(d, False);
  std::printf("ready\n");
  std::fflush(stdout);
  for (XEvent e;;) {
    XNextEvent(d, &e);
    if (e.type == KeyPress) {
      const KeySym sym = XLookupKeysym(&e.xkey, 0);
      const unsigned mods = e.xkey.state & (ControlMask | ShiftMask | Mod1Mask | Mod4Mask);
      const char* name = XKeysymToString(sym);
      std::printf("key %s %u\n", name ? name : "?", mods);
      if (sym == XK_c && mods == ControlMask && !primary) {
        XSetSelectionOwner(d, clipboard, w, e.xkey.time);
        std::printf("copied\n");
      }
      std::fflush(stdout);
    } else if (e.type == SelectionRequest) {
      const XSelectionRequestEvent& r = e.xselectionrequest;
      XSelectionEvent reply{};
      reply.type = SelectionNotify;
      reply.display = d;
      reply.requestor = r.requestor;
      reply.selection = r.selection;
      reply.target = r.target;
      reply.time = r.time;
      reply.property = r.property ? r.property : r.target;
      if (r.target == targets) {
        const Atom list[] = {targets, utf8, XA_STRING, text_atom};
        XChangeProperty(d, r.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list), 4);
      } else if (r.target == utf8 || r.target == XA_STRING || r.target == text_atom) {
        XChangeProperty(d, r.requestor, reply.property, r.target == XA_STRING ? XA_STRING : utf8,
                        8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
      } else {
        reply.property = None;
      }
      XSendEvent(d, r.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
      XFlush(d);
    }
  }
}
