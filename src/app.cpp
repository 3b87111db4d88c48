// Program entry: refuses to start the toolkit where there is no display.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base.h"

wxIMPLEMENT_APP_NO_MAIN(TestApp);

namespace {

bool isSet(const char* value) { return value != nullptr && *value != '\0'; }

// The toolkit takes "--display NAME" or "--display=NAME" while it starts.
bool displayOption(int argc, char** argv) {
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], "--display") == 0 && a + 1 < argc && isSet(argv[a + 1])) return true;
        if (std::strncmp(argv[a], "--display=", 10) == 0 && isSet(argv[a] + 10)) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (!isSet(std::getenv("DISPLAY")) && !isSet(std::getenv("WAYLAND_DISPLAY")) && !displayOption(argc, argv)) {
        std::fprintf(stderr,
                     "%s: no X display: DISPLAY is not set and no --display option was given (run it from an X11 "
                     "session or under xvfb-run)\n",
                     argc > 0 ? argv[0] : "usb_tester");
        return 1;
    }
    return wxEntry(argc, argv);
}
