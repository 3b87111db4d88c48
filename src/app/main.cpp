// Program entry: the batch front end with --batch, otherwise the window,
// which refuses to start the toolkit where there is no display. A build
// without the window (USB_TESTER_WINDOW=0) runs batch sessions only.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/host_facts.h"
#include "batch/batch.h"
#include "results/results_store.h"
#if USB_TESTER_WINDOW
#include "window/base.h"

wxIMPLEMENT_APP_NO_MAIN(TestApp);
#endif

namespace {

bool isSet(const char* value) { return value != nullptr && *value != '\0'; }

#if USB_TESTER_WINDOW
// The toolkit takes "--display NAME" or "--display=NAME" while it starts.
bool displayOption(int argc, char** argv) {
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], "--display") == 0 && a + 1 < argc && isSet(argv[a + 1])) return true;
        if (std::strncmp(argv[a], "--display=", 10) == 0 && isSet(argv[a] + 10)) return true;
    }
    return false;
}
#endif

void usage(std::FILE* out, const char* program) {
#if USB_TESTER_WINDOW
    std::fprintf(out,
                 "usage: %s [--board-name NAME] [--database URL] [--operator NAME] [--display NAME]\n"
                 "       %s --batch FILE [--keep-going] [--verbose] [--board-name NAME] [--database URL]\n"
                 "                [--operator NAME]\n"
                 "       %s --keywords\n"
                 "  without --batch: the window, on the X display\n",
                 program, program, program);
#else
    std::fprintf(out,
                 "usage: %s --batch FILE [--keep-going] [--verbose] [--board-name NAME] [--database URL]\n"
                 "                [--operator NAME]\n"
                 "       %s --keywords\n"
                 "  built without the window: it runs batch sessions only\n",
                 program, program);
#endif
    std::fputs(
        "  --batch FILE     run one entry per line of FILE (- for standard input) with no window:\n"
        "                   keywords and command words as typed into the entry; blank lines and\n"
        "                   lines starting with # are skipped. The session's log goes to standard\n"
        "                   output; errors, the board link's troubles and the progress of long\n"
        "                   entries to standard error.\n"
        "  --keep-going     run the remaining entries after a failed one (the status is still 1)\n"
        "  --verbose        the board link's routine lines too (\"createhandles: OK\", \"SendData\",\n"
        "                   \"readData\"), on standard error\n"
        "  --board-name NAME  the board's name for the title and the board report, where the\n"
        "                   board gives no serial number\n"
        "  --database URL   where report stores each run: a file path or sqlite:PATH (SQLite),\n"
        "                   postgresql://... (libpq's URI), or none; without it USB_TESTER_DATABASE,\n"
        "                   else $XDG_DATA_HOME/usb-tester/results.sqlite\n"
        "  --operator NAME  who ran the test, for the stored run (default: the login name)\n"
        "  --keywords       the keywords, their arguments and what each does, then exit\n"
        "  --help           this text\n"
        "exit status: 0 every entry succeeded, 1 an entry failed, 2 usage error,\n"
        "             130 stopped by SIGINT, 143 by SIGTERM\n",
        out);
}

bool wantsBatch(int argc, char** argv) {
    for (int a = 1; a < argc; ++a)
        if (std::strcmp(argv[a], "--batch") == 0 || std::strncmp(argv[a], "--batch=", 8) == 0 ||
            std::strcmp(argv[a], "--help") == 0 || std::strcmp(argv[a], "-h") == 0)
            return true;
    return false;
}

int batchMain(int argc, char** argv, const char* program, const SessionInfo& session) {
    batch::Options options;
    options.session = session;
    bool haveFile = false;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg == "--help" || arg == "-h") {
            usage(stdout, program);
            return 0;
        }
        if (arg == "--keep-going") {
            options.keepGoing = true;
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--batch" && a + 1 < argc && !haveFile) {
            options.file = argv[++a];
            haveFile = true;
        } else if (arg.rfind("--batch=", 0) == 0 && !haveFile) {
            options.file = arg.substr(8);
            haveFile = true;
        } else {
            const bool batchOption = arg == "--batch" || arg.rfind("--batch=", 0) == 0;
            std::fprintf(stderr, "%s: %s: %s (try --help)\n", program, batchOption ? "--batch" : arg.c_str(),
                         !batchOption                    ? "unknown option in batch mode"
                         : arg == "--batch" && !haveFile ? "needs a FILE"
                                                         : "given twice");
            return batch::usageError;
        }
    }
    if (options.file.empty()) {
        std::fprintf(stderr, "%s: --batch needs a FILE (- for standard input)\n", program);
        return batch::usageError;
    }
    return batch::run(options, program);
}

#if USB_TESTER_WINDOW
// Without --batch the window takes only the toolkit's display option: any
// other argument is named, with the status of a usage error, before the
// display is looked for. Empty when every argument is one the window takes.
std::string windowArgumentProblem(int argc, char** argv) {
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg == "--display" && a + 1 < argc) {
            ++a;
            continue;
        }
        if (arg.rfind("--display=", 0) == 0) continue;
        if (arg == "--keep-going" || arg == "--verbose") return arg + ": only with --batch";
        if (arg == "--display") return arg + ": needs a NAME";
        return arg + ": unknown option";
    }
    return std::string();
}
#endif

// Takes "OPTION VALUE" or "OPTION=VALUE" out of the arguments, which the
// toolkit would not know. False when the value is missing or empty.
bool takeOption(int& argc, char** argv, const char* option, std::string& value) {
    const std::size_t length = std::strlen(option);
    int kept = 1;
    bool ok = true;
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], option) == 0) {
            if (a + 1 < argc && isSet(argv[a + 1]))
                value = argv[++a];
            else
                ok = false;
        } else if (std::strncmp(argv[a], option, length) == 0 && argv[a][length] == '=') {
            value = argv[a] + length + 1;
            ok = ok && !value.empty();
        } else {
            argv[kept++] = argv[a];
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const char* program = argc > 0 ? argv[0] : "usb_tester";
    // The keyword table needs neither a display nor a session.
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], "--keywords") != 0) continue;
        if (argc != 2) {
            std::fprintf(stderr, "%s: --keywords: takes no other option (try --help)\n", program);
            return batch::usageError;
        }
        std::fputs(Engine::keywordTableText().c_str(), stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    // What the report and the title say of this session, for either front end.
    SessionInfo session;
    const struct {
        const char* option;
        std::string SessionInfo::*value;
        const char* what;
    } options[] = {
        {"--board-name", &SessionInfo::boardName, "a NAME"},
        {"--database", &SessionInfo::database, "a URL"},
        {"--operator", &SessionInfo::operatorName, "a NAME"},
    };
    for (const auto& option : options)
        if (!takeOption(argc, argv, option.option, session.*option.value)) {
            std::fprintf(stderr, "%s: %s needs %s (try --help)\n", program, option.option, option.what);
            return batch::usageError;
        }
    if (!session.database.empty()) {
        // A URL that cannot name a database is bad use, found before anything runs.
        results::Location location;
        std::string error;
        if (!results::parseLocation(session.database, location, error)) {
            std::fprintf(stderr, "%s: --database: %s (try --help)\n", program, error.c_str());
            return batch::usageError;
        }
    }
    const char* slash = std::strrchr(program, '/');
    session.program = slash != nullptr ? slash + 1 : program;
    if (const char* emulated = std::getenv("USB_TESTER_EMULATED")) session.emulated = emulated;
    host_facts::resolve(session);
    if (wantsBatch(argc, argv)) return batchMain(argc, argv, program, session);
#if USB_TESTER_WINDOW
    const std::string problem = windowArgumentProblem(argc, argv);
    if (!problem.empty()) {
        std::fprintf(stderr, "%s: %s (try --help)\n", program, problem.c_str());
        return batch::usageError;
    }
    TestApp::session = session;
    if (!isSet(std::getenv("DISPLAY")) && !isSet(std::getenv("WAYLAND_DISPLAY")) && !displayOption(argc, argv)) {
        std::fprintf(stderr,
                     "%s: no X display: DISPLAY is not set and no --display option was given (run it from an X11 "
                     "session or under xvfb-run)\n",
                     program);
        return 1;
    }
    // The toolkit gives -1 when it cannot start, above all when the display
    // named cannot be opened; it has said why, on standard error.
    const int status = wxEntry(argc, argv);
    if (status == -1) {
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr, "%s: the window could not start: the X display%s%s could not be opened\n", program,
                     isSet(display) ? " " : "", isSet(display) ? display : "");
        return 1;
    }
    return status;
#else
    std::fprintf(stderr, "%s: built without the window: it runs batch sessions only (--batch FILE; try --help)\n",
                 program);
    return batch::usageError;
#endif
}
