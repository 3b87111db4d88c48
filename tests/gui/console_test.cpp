// The window and the interpreter over the libusb transport (stand-in library).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gui_harness.h"
#include "stand_in_libusb.h"

using gui_test::ShownBox;
using gui_test::takeBoxes;

namespace {

const std::string errorCaption =
    "\xC2\xA1"
    "Erreur!";
const std::string tooWide = "Invalid input: a command word has at most 8 hexadecimal digits.";

class ConsoleTest : public gui_test::WindowTest {
protected:
    void SetUp() override {
        standin::reset();
        standin::addBoard();
        WindowTest::SetUp();
    }
};

struct EntryCase {
    std::string typed;
    const char* boxMessage;  // nullptr: no box
    std::string boxCaption;
    std::vector<std::uint32_t> wordsSent;
    std::string terminalAfter;  // the terminal held "previous\n" before
    std::string entryAfter;
};

TEST_F(ConsoleTest, EachEntryGivesItsBoxWordTerminalAndEntry) {
    const std::string zeros20(20, '0');
    const std::vector<EntryCase> cases = {
        {"FF", nullptr, "", {0xFFu}, "previous\nSending 0xff...\n", "FF"},
        {"0xff", "Invalid input", errorCaption, {}, "previous\n", ""},
        {" ff", "Invalid input", errorCaption, {}, "previous\n", ""},
        {"R", "Invalid input", errorCaption, {}, "previous\n", ""},
        {"Read", "Invalid input", errorCaption, {}, "previous\n", ""},
        {"8FC0003", nullptr, "", {0x08FC0003u}, "previous\nSending 0x8fc0003...\n", "8FC0003"},
        {zeros20 + "ff", nullptr, "", {0xFFu}, "previous\nSending 0xff...\n", zeros20 + "ff"},
        {"123456789", tooWide.c_str(), errorCaption, {}, "previous\n", ""},
        {"fffffffffffffffff", tooWide.c_str(), errorCaption, {}, "previous\n", ""},
        {"", "The field is empty.", "Note", {}, "previous\n", ""},
        {"test", nullptr, "", {}, "", "test"},
    };
    for (const EntryCase& c : cases) {
        SCOPED_TRACE("typed \"" + c.typed + "\"");
        window().terminal->SetValue("previous\n");
        standin::clearCalls();
        enter(wxString::FromUTF8(c.typed.c_str()));

        const std::vector<ShownBox> boxes = takeBoxes();
        if (c.boxMessage == nullptr) {
            EXPECT_TRUE(boxes.empty());
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].message, c.boxMessage);
            EXPECT_EQ(boxes[0].caption, c.boxCaption);
            EXPECT_EQ(boxes[0].style & (wxOK | wxCENTRE), wxOK | wxCENTRE);
        }
        EXPECT_EQ(standin::writtenWords(), c.wordsSent);
        EXPECT_EQ(terminalText(), c.terminalAfter);
        EXPECT_EQ(std::string(window().input->GetValue().utf8_str()), c.entryAfter);
    }
}

TEST_F(ConsoleTest, InvalidInputConstructsNoTransportButEmptyInputOpensAndReleasesTheBoard) {
    enter("0xff");
    takeBoxes();
    EXPECT_TRUE(standin::calls().empty());

    enter("");
    takeBoxes();
    EXPECT_EQ(standin::count(standin::Call::Open), 1);
    EXPECT_EQ(standin::count(standin::Call::BulkWrite), 0);
    EXPECT_EQ(standin::openCount(), standin::closeCount());
}

TEST_F(ConsoleTest, RawWordWithoutBoardAsksForTheBoard) {
    standin::reset();
    EXPECT_EQ(stdoutOfEntering("2"),
              "init: device not found)createhandles: FAILED\n"
              "init: device not found)createhandles: FAILED\n");
    EXPECT_EQ(terminalText(), "Sending 0x2...\nPlease connect the board.\n");
    EXPECT_TRUE(takeBoxes().empty());
}

TEST_F(ConsoleTest, TransportThrowingWhileSendingShowsTheUsbErrorBox) {
    standin::throwFrom(standin::Call::BulkWrite);
    enter("ff");
    const std::vector<ShownBox> boxes = takeBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].message, "Could not send data.");
    EXPECT_EQ(boxes[0].caption, "USB Error");
    EXPECT_EQ(terminalText(), "Sending 0xff...\n");
    EXPECT_EQ(standin::openCount(), standin::closeCount());
}

struct KeywordCase {
    const char* keyword;
    std::vector<std::uint32_t> words;
    std::string terminal;
    bool entryCleared;
};

TEST_F(ConsoleTest, CommandWordKeywordsSendTheirWordsAndStatusTexts) {
    const std::string trigText = "USB SYNC MODE disabled \nsampling/trig settings = 0xfff \n";
    const std::vector<KeywordCase> cases = {
        {"sync", {0x00010001u}, "USB SYNC MODE", true},
        {"unsync", {0x00000001u}, "USB SYNC MODE disabled", true},
        {"trig", {0x00000001u, 0x0FFF00FFu}, trigText, true},
        {"init", {0x00000001u, 0x0FFF00FFu}, trigText, false},
        {"level", {0x08FC0003u}, "ped voltage =    673 mV", true},
    };
    for (const KeywordCase& c : cases) {
        SCOPED_TRACE(c.keyword);
        window().terminal->SetValue("previous\n");
        window().trigSettings = 0;
        standin::clearCalls();
        enter(c.keyword);
        EXPECT_EQ(standin::writtenWords(), c.words);
        EXPECT_EQ(terminalText(), c.terminal);
        EXPECT_EQ(window().input->GetValue().IsEmpty(), c.entryCleared);
        if (c.words.size() == 2) {
            EXPECT_EQ(window().trigSettings, 0x0FFFu);
        }
        EXPECT_EQ(standin::openCount(), standin::closeCount());
    }
    EXPECT_TRUE(takeBoxes().empty());
}

// Every keyword empties the terminal; scan, level, sync, unsync and trig
// empty the entry as well, the others keep its text.
TEST_F(ConsoleTest, EachKeywordClearsTheTerminalAndEmptiesTheEntryOnlyWhenItSaysBoth) {
    const struct {
        const char* keyword;
        bool entryKept;
    } cases[] = {
        {"r", true},     {"loadped", true}, {"test", true},  {"read", true},  {"read_dc", true},
        {"ped", true},   {"dnl", true},     {"init", true},  {"scan", false}, {"level", false},
        {"sync", false}, {"unsync", false}, {"trig", false},
    };
    window().pauses.logEventMs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyword);
        window().terminal->SetValue("previous\n");
        // A scan is stopped at its first yield, right after its first DAC word.
        if (std::string(c.keyword) == "scan") gui_test::duringNextYield([this] { window().requestStop(); });
        enter(c.keyword);
        EXPECT_EQ(terminalText().find("previous"), std::string::npos);
        EXPECT_EQ(std::string(window().input->GetValue().utf8_str()), c.entryKept ? c.keyword : "");
    }
    EXPECT_TRUE(takeBoxes().empty());
}

TEST_F(ConsoleTest, CommandWordsGoOutLeastSignificantByteFirstOnTheCommandEndpoint) {
    enter("level");
    std::vector<standin::CallRecord> writes;
    for (const auto& call : standin::calls())
        if (call.call == standin::Call::BulkWrite) writes.push_back(call);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].arg, 0x02);
    EXPECT_EQ(writes[0].timeout, 50);
    EXPECT_EQ(writes[0].bytes, (std::vector<std::uint8_t>{0x03, 0x00, 0xFC, 0x08}));
}

TEST_F(ConsoleTest, CommandWordKeywordsWithoutBoardStillReportTheirSettings) {
    standin::reset();
    enter("trig");
    EXPECT_EQ(terminalText(), "USB SYNC MODE disabled \nsampling/trig settings = 0xfff \n");
    EXPECT_EQ(window().trigSettings, 0x0FFFu);
    EXPECT_EQ(standin::callsOnClosedHandles(), 0);
}

TEST_F(ConsoleTest, AboutShowsItsBoxAndChangesNothing) {
    window().terminal->SetValue("kept\n");
    window().input->SetValue("typed");
    wxCommandEvent about(wxEVT_MENU, ID_ABOUT);
    window().GetEventHandler()->ProcessEvent(about);
    const std::vector<ShownBox> boxes = takeBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].message, "USB tester: bench tester for a four-channel USB waveform digitiser board.");
    EXPECT_EQ(boxes[0].caption, "About USB tester");
    EXPECT_EQ(terminalText(), "kept\n");
    EXPECT_EQ(window().input->GetValue(), "typed");
}

// A close that arrives while a box is up closes the window once the box is gone.
TEST_F(ConsoleTest, ClosingWhileABoxIsShownWaitsForTheBox) {
    struct Case {
        const char* what;
        std::function<void(MainWND&)> open;
    };
    const Case cases[] = {
        {"About",
         [](MainWND& w) {
             wxCommandEvent about(wxEVT_MENU, ID_ABOUT);
             w.GetEventHandler()->ProcessEvent(about);
         }},
        {"invalid input", [this](MainWND&) { enter("0xff"); }},
        {"empty entry", [this](MainWND&) { enter(""); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!frame) {
            frame = new MainWND("USB tester", wxPoint(300, 160), wxSize(400, 400));
            frame->Show(true);
        }
        // The yield is the box's own event loop: a window destroyed there would be
        // used again by the code that opened the box.
        gui_test::whileNextBoxIsShown([this] {
            frame->Close();
            wxYield();
        });
        c.open(*frame);
        ASSERT_EQ(takeBoxes().size(), 1u);
        wxYield();
        EXPECT_FALSE(frame) << "the window is still open";
    }
}

TEST_F(ConsoleTest, QuitClosesTheWindow) {
    wxCommandEvent quit(wxEVT_MENU, ID_QUIT);
    window().GetEventHandler()->ProcessEvent(quit);
    wxYield();
    EXPECT_FALSE(frame);
}

TEST_F(ConsoleTest, WindowIsBuiltAsTheConsoleLayoutSays) {
    MainWND& w = window();
    EXPECT_EQ(w.GetTitle(), "USB tester");
    EXPECT_EQ(w.input->GetId(), ID_INPUT);
    EXPECT_TRUE(w.input->HasFlag(wxTE_PROCESS_ENTER));
    EXPECT_TRUE(w.terminal->IsMultiLine());
    EXPECT_FALSE(w.terminal->IsEditable());
    ASSERT_EQ(w.GetSizer(), w.sizer);
    ASSERT_EQ(w.sizer->GetItemCount(), 2u);
    EXPECT_EQ(w.sizer->GetItem(std::size_t{0})->GetWindow(), w.terminal);
    EXPECT_EQ(w.sizer->GetItem(std::size_t{0})->GetProportion(), 1);
    EXPECT_EQ(w.sizer->GetItem(std::size_t{1})->GetWindow(), w.input);
    EXPECT_EQ(w.sizer->GetItem(std::size_t{1})->GetProportion(), 0);

    wxMenuBar* bar = w.GetMenuBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->GetMenuCount(), 2u);
    EXPECT_EQ(bar->GetMenuLabel(0), "&File");
    EXPECT_EQ(bar->GetMenuLabel(1), "&About");
    ASSERT_NE(bar->FindItem(ID_QUIT), nullptr);
    EXPECT_EQ(bar->FindItem(ID_QUIT)->GetItemLabel(), "&Quit");
    EXPECT_EQ(bar->FindItem(ID_QUIT)->GetHelp(), "Quit this application");
    EXPECT_EQ(bar->FindItem(ID_ABOUT)->GetHelp(), "About this program");
    EXPECT_NE(w.GetStatusBar(), nullptr);

    // Extra height goes to the terminal; the entry keeps its height and follows the width.
    const int entryHeight = w.input->GetSize().GetHeight();
    w.SetSize(wxSize(500, 700));
    w.Layout();
    wxYield();
    EXPECT_EQ(w.input->GetSize().GetHeight(), entryHeight);
    EXPECT_EQ(w.input->GetSize().GetWidth(), w.GetClientSize().GetWidth());
    EXPECT_GT(w.terminal->GetSize().GetHeight(), 400);
}

}  // namespace
