// Makes a board report as a bench session would: ped, scan and report on
// the engine, over the real libusb transport linked against the stand-in,
// which answers every readout from a board model. The scan runs without its
// settling pauses, so a whole session takes seconds.
//
//   sample_report --model models/faulty.txt --board-name B0042 --dir OUT
//
// Prints each entry and whether it succeeded, then the report's own lines.
// Exit status 0 when both report files were written (whatever the verdict),
// 1 when they were not, 2 for a usage error.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "app/host_facts.h"
#include "engine/console.h"
#include "engine/engine.h"
#include "model/board_model.h"
#include "stand_in_libusb.h"

namespace {

// Keeps the terminal of the entry in progress; a whole scan's is large and
// only the report's is printed.
class QuietConsole : public Console {
public:
    std::string terminal;
    void write(std::string_view text) override { terminal.append(text); }
    void clearTerminal() override { terminal.clear(); }
    void clearEntry() override {}
    void keepAlive() override {}
    bool stopRequested() override { return false; }
    void error(std::string_view message, std::string_view) override {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    }
    void quietFailure(std::string_view message) override { error(message, {}); }
    void tablesChanged() override {}
    bool openPlots() override { return false; }
};

int usage() {
    std::fprintf(stderr, "usage: sample_report --model FILE [--board-name NAME] --dir DIR\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string model, name, dir;
    for (int k = 1; k < argc; ++k) {
        const std::string option = argv[k];
        if (k + 1 >= argc) return usage();
        const std::string value = argv[++k];
        if (option == "--model")
            model = value;
        else if (option == "--board-name")
            name = value;
        else if (option == "--dir")
            dir = value;
        else
            return usage();
    }
    if (model.empty() || dir.empty()) return usage();

    const text_files::Loaded<board_model::Settings> load = board_model::loadModelFile(model);
    if (!load.ok()) {
        std::fprintf(stderr, "sample_report: %s\n", load.error.c_str());
        return 1;
    }
    board_model::Board board(load.value);
    standin::reset();
    standin::addBoard();
    standin::answerFromModel(&board);
    if (::chdir(dir.c_str()) != 0) {
        std::fprintf(stderr, "sample_report: cannot enter %s: %s\n", dir.c_str(), std::strerror(errno));
        return 1;
    }

    QuietConsole console;
    Engine engine(console);
    engine.pauses = {0, 0};
    const std::size_t slash = model.find_last_of('/');
    // A sample for a picture is not a run of any board: it is stored nowhere.
    SessionInfo session;
    session.boardName = name;
    session.emulated = "model " + model.substr(slash == std::string::npos ? 0 : slash + 1);
    session.database = "none";
    host_facts::resolve(session);
    engine.setSession(session);
    for (const char* entry : {"scan", "level", "ped"}) {  // as the bench session runs them
        const bool ok = engine.enter(entry);
        std::printf("> %s: %s\n", entry, ok ? "done" : "failed");
        if (!ok) {
            std::printf("%s", console.terminal.c_str());
            return 1;
        }
    }
    const bool passed = engine.enter("report");
    std::printf("> report: %s\n%s", passed ? "PASS" : "FAIL", console.terminal.c_str());
    const bool written = ::access("BOARD_REPORT.html", F_OK) == 0 && ::access("BOARD_REPORT.json", F_OK) == 0;
    standin::answerFromModel(nullptr);
    return written ? 0 : 1;
}
