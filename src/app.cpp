// Program entry: refuses to start the toolkit where there is no display.
#include <cstdio>
#include <cstdlib>

#include "base.h"

wxIMPLEMENT_APP_NO_MAIN(TestApp);

int main(int argc, char** argv) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0')) {
        std::fprintf(stderr, "%s: no X display: DISPLAY is not set (run it from an X11 session or under xvfb-run)\n",
                     argc > 0 ? argv[0] : "usb_tester");
        return 1;
    }
    return wxEntry(argc, argv);
}
