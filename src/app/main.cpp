// Program entry: the batch front end with --batch, otherwise the window,
// which refuses to start the toolkit where there is no display. A build
// without the window (USB_TESTER_WINDOW=0) runs batch sessions only.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/host_facts.h"
#include "batch/batch.h"
#include "batch/station.h"
#include "results/results_store.h"
#include "transport/board_choice.h"
#include "transport/board_link.h"
#if USB_TESTER_WINDOW
#include "window/base.h"

// Defines what wxWidgets needs to create the application but no main, so that the main below can
// deal with the arguments first.
wxIMPLEMENT_APP_NO_MAIN(TestApp);
#endif

namespace {

// An empty variable counts as unset: DISPLAY="" names no display.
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
    // Each %s takes the program's name once more, so a usage line added or dropped here changes
    // the number of arguments too: five in this build, four in the one without the window.
    std::fprintf(out,
                 "usage: %s [--board SERIAL|BUS:DEVICE] [--board-name NAME] [--database URL] [--operator NAME]\n"
                 "          [--display NAME]\n"
                 "       %s --batch FILE [--keep-going] [--verbose] [--board SERIAL|BUS:DEVICE] [--board-name NAME]\n"
                 "          [--database URL] [--operator NAME]\n"
                 "       %s --batch FILE --each-board [--keep-going] [--database URL] [--operator NAME]\n"
                 "       %s --list-boards\n"
                 "       %s --keywords\n"
                 "  without --batch: the window, on the X display\n",
                 program, program, program, program, program);
#else
    std::fprintf(out,
                 "usage: %s --batch FILE [--keep-going] [--verbose] [--board SERIAL|BUS:DEVICE] [--board-name NAME]\n"
                 "          [--database URL] [--operator NAME]\n"
                 "       %s --batch FILE --each-board [--keep-going] [--database URL] [--operator NAME]\n"
                 "       %s --list-boards\n"
                 "       %s --keywords\n"
                 "  built without the window: it runs batch sessions only\n",
                 program, program, program, program);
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
        "  --board SERIAL|BUS:DEVICE  the board to talk to, by its serial number or where it\n"
        "                   sits (001:004); needed when several boards are connected\n"
        "  --list-boards    print each connected board's serial and BUS:DEVICE, then exit\n"
        "  --each-board     run the session on every connected board at once, each in a folder\n"
        "                   named by its serial, with a table of their progress on standard error\n"
        "  --board-name NAME  the board's name for the title and the board report, where the\n"
        "                   board gives no serial number\n"
        "  --database URL   where report stores each run: a file path or sqlite:PATH (SQLite),\n"
        "                   postgresql://... (libpq's URI), or none; without it USB_TESTER_DATABASE,\n"
        "                   else $XDG_DATA_HOME/usb-tester/results.sqlite\n"
        "  --operator NAME  who ran the test, for the stored run (default: the login name)\n"
        "  --keywords       the keywords, their arguments and what each does, then exit\n"
        "  --help           this text\n"
        "exit status: 0 every entry succeeded, 1 an entry failed, 2 usage error,\n"
        "             130 stopped by SIGINT, 143 by SIGTERM; with --each-board 0 when every board\n"
        "             passed, 1 when any failed\n",
        out);
}

bool wantsBatch(int argc, char** argv) {
    // Help goes the batch way as well, so it needs no display and works in a build without the
    // window.
    for (int a = 1; a < argc; ++a)
        if (std::strcmp(argv[a], "--batch") == 0 || std::strncmp(argv[a], "--batch=", 8) == 0 ||
            std::strcmp(argv[a], "--help") == 0 || std::strcmp(argv[a], "-h") == 0)
            return true;
    return false;
}

// Reads what main has left of the arguments, the session's options being taken out already. They
// are read in order and the first bad one ends the reading, so "--bogus --help" is a usage error
// while "--help --bogus" prints the help.
int batchMain(int argc, char** argv, const char* program, const SessionInfo& session) {
    batch::Options options;
    options.session = session;
    bool haveFile = false;
    bool eachBoard = false;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg == "--help" || arg == "-h") {
            usage(stdout, program);
            return 0;
        }
        if (arg == "--keep-going") {
            options.keepGoing = true;
        } else if (arg == "--each-board") {
            eachBoard = true;
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--batch" && a + 1 < argc && !haveFile) {
            // The next word is taken as it stands, which lets "-" through as a file.
            options.file = argv[++a];
            haveFile = true;
        } else if (arg.rfind("--batch=", 0) == 0 && !haveFile) {
            options.file = arg.substr(8);
            haveFile = true;
        } else {
            // Two misuses of --batch end up here with the unknown options. A last "--batch" with
            // no file before it needs a FILE; in "--batch a --batch b" the second finds haveFile
            // set and is reported as given twice.
            const bool batchOption = arg == "--batch" || arg.rfind("--batch=", 0) == 0;
            std::fprintf(stderr, "%s: %s: %s (try --help)\n", program, batchOption ? "--batch" : arg.c_str(),
                         !batchOption                    ? "unknown option in batch mode"
                         : arg == "--batch" && !haveFile ? "needs a FILE"
                                                         : "given twice");
            return batch::usageError;
        }
    }
    // Catches "--batch=" and an empty word after --batch, which set haveFile but leave no name.
    if (options.file.empty()) {
        std::fprintf(stderr, "%s: --batch needs a FILE (- for standard input)\n", program);
        return batch::usageError;
    }
    if (eachBoard) return station::run(options, program);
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
        if (arg == "--keep-going" || arg == "--verbose" || arg == "--each-board") return arg + ": only with --batch";
        // Reached when --display is the last argument, since the test above has already passed
        // over one with a word after it.
        if (arg == "--display") return arg + ": needs a NAME";
        return arg + ": unknown option";
    }
    return std::string();
}
#endif

// Takes "OPTION VALUE" or "OPTION=VALUE" out of the arguments, which the
// toolkit would not know. False when the value is missing or empty.
bool takeOption(int& argc, char** argv, const char* option, std::string& value) {
    // Closes the gaps in argv in place: "prog --operator ann --batch f" becomes "prog --batch f"
    // with argc 3. Counting starts at 1 to keep the program's name. When an option is repeated,
    // the last value stands. An option that is absent gives true and leaves the value alone.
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
            // Once false, ok stays false: a good value later does not hide an empty one before it.
            ok = ok && !value.empty();
        } else {
            argv[kept++] = argv[a];
        }
    }
    argc = kept;
    // Keeps the C rule that argv[argc] is null for whoever reads the arguments next, the toolkit
    // included. The count does not grow, so the slot exists.
    argv[argc] = nullptr;
    return ok;
}

// Takes a flag out of the arguments; whether it was there.
bool takeFlag(int& argc, char** argv, const char* flag) {
    // Closes the gaps as takeOption does; a flag given twice is removed twice.
    int kept = 1;
    bool found = false;
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], flag) == 0)
            found = true;
        else
            argv[kept++] = argv[a];
    }
    argc = kept;
    argv[argc] = nullptr;
    return found;
}

// What the emulated board says of itself; with several boards it says it
// of each ("SN-A1=model healthy.txt; SN-B2=index pattern"), and the board
// chosen by its serial is the one this session's report names.
std::string emulatedBoard(const std::string& said, const board_choice::Choice& choice) {
    if (choice.kind != board_choice::Choice::Kind::serial) return said;
    // The '=' belongs to the key, so serial "SN-B" does not match the entry of "SN-B2".
    const std::string key = choice.serial + "=";
    for (std::size_t start = 0; start < said.size();) {
        // The last entry has no "; " after it: find gives npos, which min cuts to the text's
        // length. In the example above, with SN-B2 chosen, the first entry ends at 23, the second
        // starts at 25, and the 13 characters from 31 on, "index pattern", are returned.
        const std::size_t end = std::min(said.find("; ", start), said.size());
        if (said.compare(start, key.size(), key) == 0) return said.substr(start + key.size(), end - start - key.size());
        start = end + 2;
    }
    // The serial was not found, as when a single board speaks without a serial in front, so the
    // whole text is kept.
    return said;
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
        // Output is buffered, so a failed write, to a full disk for instance, may show up only at
        // the flush; it then gives status 1.
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    // What the report and the title say of this session, for either front end.
    SessionInfo session;
    // Each row ties an option to the session member it fills. These options leave argv here
    // because batchMain and windowArgumentProblem would refuse them as unknown.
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
    // Which board: by serial or by place; bad use when it names neither.
    std::string boardText, error;
    bool boardGiven = false;
    // Asked before takeOption removes the option, whose true result does not tell "absent" from
    // "taken". Without it, an empty text would be parsed when no board was named.
    for (int a = 1; a < argc; ++a)
        boardGiven = boardGiven || std::strcmp(argv[a], "--board") == 0 || std::strncmp(argv[a], "--board=", 8) == 0;
    // A missing value ends the test before parse runs, so error is still empty and the general
    // message is printed; otherwise parse's own reason is, if it gave one.
    if (!takeOption(argc, argv, "--board", boardText) ||
        (boardGiven && !board_choice::parse(boardText, session.board, error))) {
        std::fprintf(stderr, "%s: --board: %s (try --help)\n", program,
                     error.empty() ? "needs a SERIAL or BUS:DEVICE" : error.c_str());
        return batch::usageError;
    }
    // Comes after --board is checked, so a malformed board is refused even when the boards are
    // merely to be listed.
    if (takeFlag(argc, argv, "--list-boards")) {
        // Needs no display and sends nothing.
        const std::string listed = board_choice::listText(BoardLink::connected());
        std::fwrite(listed.data(), 1, listed.size(), stdout);
        return 0;
    }
    // This stops the program for a bad URL on the command line only. A failure to choose a
    // database in resolve below goes into databaseProblem and the session carries on.
    if (!session.database.empty()) {
        // A URL that cannot name a database is bad use, found before anything runs.
        results::Location location;
        std::string error;
        if (!results::parseLocation(session.database, location, error)) {
            std::fprintf(stderr, "%s: --database: %s (try --help)\n", program, error.c_str());
            return batch::usageError;
        }
    }
    // The session gets the bare name, "usb_tester" for "/opt/bin/usb_tester", while messages keep
    // the name as it was typed.
    const char* slash = std::strrchr(program, '/');
    session.program = slash != nullptr ? slash + 1 : program;
    // Needs session.board, so it has to follow the reading of --board.
    if (const char* emulated = std::getenv("USB_TESTER_EMULATED"))
        session.emulated = emulatedBoard(emulated, session.board);
    // Runs after the options are read, so that what was given wins over the host's facts, and
    // before either front end takes its copy of the session.
    host_facts::resolve(session);
    if (wantsBatch(argc, argv)) return batchMain(argc, argv, program, session);
#if USB_TESTER_WINDOW
    // Checked ahead of the display, so a mistyped option gives the usage status even where there
    // is no display.
    const std::string problem = windowArgumentProblem(argc, argv);
    if (!problem.empty()) {
        std::fprintf(stderr, "%s: %s (try --help)\n", program, problem.c_str());
        return batch::usageError;
    }
    // wxEntry creates the application object itself and takes no session, so the session is left
    // in a static member before the call.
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
    // Turned into 1 because a returned -1 would reach the shell as 255, which is not among the
    // statuses the help lists.
    if (status == -1) {
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr, "%s: the window could not start: the X display%s%s could not be opened\n", program,
                     isSet(display) ? " " : "", isSet(display) ? display : "");
        return 1;
    }
    return status;
#else
    // Reached when neither --batch nor a help option was given; in this build that is a usage
    // error.
    std::fprintf(stderr, "%s: built without the window: it runs batch sessions only (--batch FILE; try --help)\n",
                 program);
    return batch::usageError;
#endif
}
