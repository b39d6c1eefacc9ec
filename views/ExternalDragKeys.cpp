/*
 * Grabs the keyboard on an X connection of its own and uses that connection to read Escape, ask
 * for the mouse buttons and end a drag through the XDND selection and messages. hold() has to
 * succeed first: before it, and after release(), the display pointer is null and the other methods
 * do nothing or answer false. Keys gather in the connection's queue until escapePressed() drains
 * it.
 */
#include "ExternalDragKeys.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace
{
    Display* asDisplay (void* display)     { return static_cast<Display*> (display); }

    // A property that does not exist comes back with type None, so the type alone answers; the
    // value is not looked at.
    bool isDropAware (Display* display, Window window)
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, left = 0;
        unsigned char* data = nullptr;
        const auto aware = XInternAtom (display, "XdndAware", False);

        const auto found = XGetWindowProperty (display, window, aware, 0, 1, False, AnyPropertyType,
                                               &type, &format, &count, &left, &data) == Success
                        && type != None;

        if (data != nullptr)
            XFree (data);

        return found;
    }
}

ExternalDragKeys::~ExternalDragKeys()
{
    release();
}

bool ExternalDragKeys::hold (unsigned long sourceWindow)
{
    // A second hold() ends the first, so the object has at most one connection open.
    release();

    auto* d = XOpenDisplay (nullptr);

    if (d == nullptr)
        return false;

    // The fields are set only after the grab succeeds, so a failure leaves the object in its
    // not-held state.
    if (XGrabKeyboard (d, (Window) sourceWindow, False, GrabModeAsync, GrabModeAsync, CurrentTime) != GrabSuccess)
    {
        XCloseDisplay (d);
        return false;
    }

    XFlush (d);
    display = d;
    window = sourceWindow;
    return true;
}

void ExternalDragKeys::release()
{
    if (display == nullptr)
        return;

    XUngrabKeyboard (asDisplay (display), CurrentTime);
    XCloseDisplay (asDisplay (display));
    display = nullptr;
    window = 0;
}

bool ExternalDragKeys::escapePressed()
{
    if (display == nullptr)
        return false;

    auto* d = asDisplay (display);
    bool escape = false;

    // XPending() never blocks, so XNextEvent() finds an event waiting. The queue is emptied even
    // after Escape is seen, so that one press is not reported twice.
    while (XPending (d) > 0)
    {
        XEvent event;
        XNextEvent (d, &event);

        if (event.type == KeyPress && XLookupKeysym (&event.xkey, 0) == XK_Escape)
            escape = true;
    }

    return escape;
}

bool ExternalDragKeys::anyButtonDown() const
{
    if (display == nullptr)
        return false;

    auto* d = asDisplay (display);
    Window root = None, child = None;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    XQueryPointer (d, DefaultRootWindow (d), &root, &child, &rootX, &rootY, &x, &y, &mask);
    return (mask & (Button1Mask | Button2Mask | Button3Mask)) != 0;
}

void ExternalDragKeys::abandonDrag()
{
    if (display == nullptr)
        return;

    auto* d = asDisplay (display);
    const auto selection = XInternAtom (d, "XdndSelection", False);

    // Only the source window's own ownership is cleared; a selection since taken by another window
    // stays.
    if (XGetSelectionOwner (d, selection) == (Window) window)
        XSetSelectionOwner (d, selection, None, CurrentTime);

    XFlush (d);
}

void ExternalDragKeys::tellTargetDragLeft()
{
    if (display == nullptr)
        return;

    auto* d = asDisplay (display);

    // The drop window is the first one aware of drops on the way from the root down to the
    // pointer, as the drag's source finds it.
    Window target = DefaultRootWindow (d);

    // Each query steps one level down, to the child holding the pointer; None means that no window
    // on the way was aware.
    while (target != None && ! isDropAware (d, target))
    {
        Window root = None, child = None;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned int mask = 0;
        XQueryPointer (d, target, &root, &child, &rootX, &rootY, &x, &y, &mask);
        target = child;
    }

    if (target == None || target == (Window) window)
        return;

    XEvent leave {};
    leave.xclient.type = ClientMessage;
    leave.xclient.display = d;
    leave.xclient.window = target;
    leave.xclient.message_type = XInternAtom (d, "XdndLeave", False);
    leave.xclient.format = 32;
    // XDND messages carry the source window in their first long.
    leave.xclient.data.l[0] = (long) window;
    XSendEvent (d, target, False, NoEventMask, &leave);
    XFlush (d);
}
