/*
 * Finds the visible top-level windows of a process by the process id stored on them, to count them
 * or to ask them to close. Both public functions open a display connection of their own and close
 * it before returning, so they share no state. The result is 0 both when nothing matches and when
 * no display can be opened.
 */
#include "X11Windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <vector>

namespace {

// Returns -1 if the property is missing or has an unexpected type, format or length.
long windowPid(Display *display, Window window, Atom pidAtom)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char *data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &remaining, &data) == Success && data) {
        // Xlib hands out format 32 items as C longs, even where a long has 64 bits, hence the cast
        // to unsigned long.
        if (type == XA_CARDINAL && format == 32 && count == 1)
            pid = static_cast<long>(*reinterpret_cast<unsigned long *>(data));
        XFree(data);
    }
    return pid;
}

std::vector<Window> visibleWindows(Display *display, long pid)
{
    std::vector<Window> found;
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    Window root = 0;
    Window parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    // Yields the direct children of the root window only; windows nested deeper are not looked at.
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return found;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        // IsViewable requires the window and its ancestors to be mapped, so hidden windows are
        // left out.
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        if (windowPid(display, children[i], pidAtom) == pid)
            found.push_back(children[i]);
    }
    if (children)
        XFree(children);
    return found;
}

} // namespace

namespace X11Windows {

int visibleWindowCount(long pid)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return 0;
    const int count = static_cast<int>(visibleWindows(display, pid).size());
    XCloseDisplay(display);
    return count;
}

// Returns how many windows were asked, not how many closed: the program may still show a question
// or refuse. Callers can watch visibleWindowCount() for the effect.
int closeWindows(long pid)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return 0;
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    const std::vector<Window> windows = visibleWindows(display, pid);
    for (Window window : windows) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = protocols;
        // Format 32 selects the long array in data, which is filled next with the protocol and a
        // timestamp.
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(deleteWindow);
        event.xclient.data.l[1] = CurrentTime;
        // With an empty event mask the server delivers the event to the client that created the
        // window.
        XSendEvent(display, window, False, NoEventMask, &event);
    }
    // XSendEvent() only queues the request, so the buffer is sent before the connection goes away.
    XFlush(display);
    XCloseDisplay(display);
    return static_cast<int>(windows.size());
}

} // namespace X11Windows
