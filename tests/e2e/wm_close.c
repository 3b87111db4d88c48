/* Closes a top-level window the way a window manager does: a WM_PROTOCOLS
 * client message carrying WM_DELETE_WINDOW. Xvfb runs no window manager, and
 * destroying the window (xdotool windowclose) is not what a user's close does.
 *
 * usage: wm_close [--pid PID] TITLE
 * Sends the message to every viewable top-level window named TITLE (and owned
 * by PID, if given). Exit status 0 when at least one window got it. */

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int has_title(Display* d, Window w, const char* title) {
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long n, left;
    unsigned char* data = NULL;
    int match = 0;
    if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &n, &left, &data) == Success && data) {
        match = strcmp((const char*)data, title) == 0;
        XFree(data);
        return match;
    }
    char* name = NULL;
    if (XFetchName(d, w, &name) && name) {
        match = strcmp(name, title) == 0;
        XFree(name);
    }
    return match;
}

static long owner_pid(Display* d, Window w) {
    Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
    Atom type;
    int format;
    unsigned long n, left;
    unsigned char* data = NULL;
    long pid = -1;
    if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &left, &data) == Success &&
        data) {
        if (n == 1) pid = (long)*(unsigned long*)data;
        XFree(data);
    }
    return pid;
}

/* Windows of other clients may go between the listing and the look at each:
 * skip those instead of letting Xlib's default handler end the program. */
static int ignore_vanished(Display* d, XErrorEvent* e) {
    (void)d;
    (void)e;
    return 0;
}

int main(int argc, char** argv) {
    long pid = -1;
    int i = 1;
    if (argc > 3 && strcmp(argv[1], "--pid") == 0) {
        pid = strtol(argv[2], NULL, 10);
        i = 3;
    }
    if (i != argc - 1) {
        fprintf(stderr, "usage: wm_close [--pid PID] TITLE\n");
        return 2;
    }
    const char* title = argv[i];
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "wm_close: cannot open display\n");
        return 2;
    }
    XSetErrorHandler(ignore_vanished);
    Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
    Window root = DefaultRootWindow(d), parent, *kids = NULL;
    unsigned nkids = 0;
    int sent = 0;
    if (XQueryTree(d, root, &root, &parent, &kids, &nkids)) {
        for (unsigned k = 0; k < nkids; ++k) {
            XWindowAttributes attr;
            if (!XGetWindowAttributes(d, kids[k], &attr) || attr.map_state != IsViewable) continue;
            if (!has_title(d, kids[k], title) || (pid >= 0 && owner_pid(d, kids[k]) != pid)) continue;
            XEvent ev;
            memset(&ev, 0, sizeof ev);
            ev.xclient.type = ClientMessage;
            ev.xclient.window = kids[k];
            ev.xclient.message_type = protocols;
            ev.xclient.format = 32;
            ev.xclient.data.l[0] = (long)del;
            ev.xclient.data.l[1] = CurrentTime;
            XSendEvent(d, kids[k], False, NoEventMask, &ev);
            ++sent;
        }
        XFree(kids);
    }
    XSync(d, False);
    XCloseDisplay(d);
    if (!sent) fprintf(stderr, "wm_close: no window named \"%s\"\n", title);
    return sent ? 0 : 1;
}
