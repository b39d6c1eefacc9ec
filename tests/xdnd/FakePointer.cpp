/*
 * Sends pointer and keyboard input to the X server through XTest, over one connection that all the
 * functions share. Call available() first: the others use the connection without checking it for
 * null. Each sender flushes, since Xlib otherwise keeps requests in its buffer.
 */
#include "FakePointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace fake_pointer
{
    namespace
    {
        Display* display()
        {
            // Opened on first use and kept; a failed open stays null and is not tried again.
            static Display* d = XOpenDisplay (nullptr);
            return d;
        }
    }

    bool available()
    {
        int event, error, major, minor;
        return display() != nullptr && XTestQueryExtension (display(), &event, &error, &major, &minor);
    }

    void moveTo (int x, int y)
    {
        XTestFakeMotionEvent (display(), DefaultScreen (display()), x, y, CurrentTime);
        XFlush (display());
    }

    void press()
    {
        XTestFakeButtonEvent (display(), 1, True, CurrentTime);
        XFlush (display());
    }

    void release()
    {
        XTestFakeButtonEvent (display(), 1, False, CurrentTime);
        XFlush (display());
    }

    void tapEscape()
    {
        const auto key = XKeysymToKeycode (display(), XK_Escape);
        XTestFakeKeyEvent (display(), key, True, CurrentTime);
        XTestFakeKeyEvent (display(), key, False, CurrentTime);
        XFlush (display());
    }

    bool keyboardIsFree()
    {
        // The grab waits for the server's answer, and the ungrab does nothing if it was refused.
        const auto grabbed = XGrabKeyboard (display(), DefaultRootWindow (display()), False, GrabModeAsync, GrabModeAsync, CurrentTime);
        XUngrabKeyboard (display(), CurrentTime);
        XFlush (display());
        return grabbed == GrabSuccess;
    }
}
