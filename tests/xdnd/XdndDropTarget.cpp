// A bare X11 window that accepts one XDND drop of files, as a host's track would, and prints
// the text/uri-list exactly as it arrived. Used by the external drag test.
//
//     xdnd_drop_target X Y WIDTH HEIGHT OUTPUT-FILE
//
// Writes to the file "ready" once its window is mapped, "over" at the first position message
// of a drag, "leave" when the source says the drag left, then "drop:" followed by the raw list
// (lines separated as the source sent them) and "end", and exits; exits 2 after 30 s without
// a drop.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/select.h>

namespace
{
    // Sends the drag source a client message that names this window in its first slot. Slots 2 and
    // 3 stay zero, which in a status reply means an empty rectangle: no area in which the source
    // may stay silent.
    void reply (Display* display, Window source, Window self, Atom type, long l1, long l4)
    {
        XEvent e {};
        e.xclient.type = ClientMessage;
        e.xclient.display = display;
        e.xclient.window = source;
        e.xclient.message_type = type;
        e.xclient.format = 32;
        e.xclient.data.l[0] = (long) self;
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[4] = l4;
        XSendEvent (display, source, False, NoEventMask, &e);
        XFlush (display);
    }
}

int main (int argc, char** argv)
{
    if (argc != 6)
        return 1;

    Display* display = XOpenDisplay (nullptr);
    FILE* out = std::fopen (argv[5], "w");

    if (display == nullptr || out == nullptr)
        return 1;

    const auto note = [out] (const std::string& text)
    {
        std::fputs (text.c_str(), out);
        std::fflush (out);
    };

    const int x = std::atoi (argv[1]), y = std::atoi (argv[2]);
    const unsigned w = (unsigned) std::atoi (argv[3]), h = (unsigned) std::atoi (argv[4]);

    XSetWindowAttributes attributes {};
    attributes.override_redirect = True;   // no window manager here: stay exactly where asked
    attributes.background_pixel = WhitePixel (display, DefaultScreen (display));
    const Window self = XCreateWindow (display, DefaultRootWindow (display), x, y, w, h, 0, CopyFromParent,
                                       InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);

    const Atom xdndAware = XInternAtom (display, "XdndAware", False);
    const Atom xdndPosition = XInternAtom (display, "XdndPosition", False);
    const Atom xdndStatus = XInternAtom (display, "XdndStatus", False);
    const Atom xdndDrop = XInternAtom (display, "XdndDrop", False);
    const Atom xdndLeave = XInternAtom (display, "XdndLeave", False);
    const Atom xdndFinished = XInternAtom (display, "XdndFinished", False);
    const Atom xdndSelection = XInternAtom (display, "XdndSelection", False);
    const Atom actionCopy = XInternAtom (display, "XdndActionCopy", False);
    const Atom uriList = XInternAtom (display, "text/uri-list", False);
    const Atom received = XInternAtom (display, "DROPPED_FILES", False);

    const long version = 5;
    XChangeProperty (display, self, xdndAware, XA_ATOM, 32, PropModeReplace, (const unsigned char*) &version, 1);
    XSelectInput (display, self, StructureNotifyMask);
    XMapRaised (display, self);
    XFlush (display);

    Window source = None;
    const auto deadline = std::time (nullptr) + 30;

    while (std::time (nullptr) < deadline)
    {
        if (XPending (display) == 0)
        {
            fd_set fds;
            FD_ZERO (&fds);
            FD_SET (ConnectionNumber (display), &fds);
            timeval tv { 0, 100000 };
            select (ConnectionNumber (display) + 1, &fds, nullptr, nullptr, &tv);
            continue;
        }

        XEvent e;
        XNextEvent (display, &e);

        if (e.type == MapNotify)
        {
            note ("ready\n");
        }
        else if (e.type == ClientMessage && e.xclient.message_type == xdndPosition)
        {
            if (source == None)
                note ("over\n");

            source = (Window) e.xclient.data.l[0];
            reply (display, source, self, xdndStatus, 1 | 2, (long) actionCopy);   // accept, keep sending
        }
        else if (e.type == ClientMessage && e.xclient.message_type == xdndLeave)
        {
            note ("leave\n");
        }
        else if (e.type == ClientMessage && e.xclient.message_type == xdndDrop)
        {
            source = (Window) e.xclient.data.l[0];
            XConvertSelection (display, xdndSelection, uriList, received, self, (Time) e.xclient.data.l[2]);
            XFlush (display);
        }
        else if (e.type == SelectionNotify)
        {
            std::string list;

            if (e.xselection.property != None)
            {
                Atom type;
                int format;
                unsigned long count, left;
                unsigned char* data = nullptr;

                if (XGetWindowProperty (display, self, received, 0, 1 << 20, True, AnyPropertyType,
                                        &type, &format, &count, &left, &data) == Success && data != nullptr)
                {
                    list.assign ((const char*) data, count);
                    XFree (data);
                }
            }

            reply (display, source, self, xdndFinished, list.empty() ? 0 : 1, list.empty() ? 0 : (long) actionCopy);
            note ("drop:" + list + "\nend\n");
            std::fclose (out);
            XCloseDisplay (display);
            return 0;
        }
    }

    XCloseDisplay (display);
    return 2;
}
