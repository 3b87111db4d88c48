// The window as the engine's console, over the libusb transport (stand-in
// library): what the terminal and the entry show, the boxes, the menus and
// the layout. What the entries do to the board is tested on the engine.
#include <sys/stat.h>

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
    std::string terminalAfter;  // the terminal held "previous\n" before
    std::string entryAfter;
};

// The engine's errors are modal boxes (OK, centred); an invalid word also
// empties the entry, the empty entry's note leaves it as it was.
TEST_F(ConsoleTest, EntriesShowTheirBoxesTerminalAndEntry) {
    const std::vector<EntryCase> cases = {
        {"FF", nullptr, "", "previous\nSending 0xff...\n", "FF"},
        {"0xff", "Invalid input", errorCaption, "previous\n", ""},
        {"123456789", tooWide.c_str(), errorCaption, "previous\n", ""},
        {"", "The field is empty.", "Note", "previous\n", ""},
        {"test", nullptr, "", "", "test"},
    };
    for (const EntryCase& c : cases) {
        SCOPED_TRACE("typed \"" + c.typed + "\"");
        window().terminal->SetValue("previous\n");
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
        EXPECT_EQ(terminalText(), c.terminalAfter);
        EXPECT_EQ(std::string(window().input->GetValue().utf8_str()), c.entryAfter);
    }
}

TEST_F(ConsoleTest, TransportThrowingWhileSendingShowsTheUsbErrorBox) {
    standin::throwFrom(standin::Call::BulkWrite);
    enter("ff");
    const std::vector<ShownBox> boxes = takeBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].message, "Could not send data.");
    EXPECT_EQ(boxes[0].caption, "USB Error");
    EXPECT_EQ(terminalText(), "Sending 0xff...\n");
}

// A scratch file that cannot be written fails the entry quietly: no box, and
// the readout shows as usual.
TEST_F(ConsoleTest, UnwritableTempFileShowsNoBox) {
    standin::queuePacket(standin::testPacket());
    ASSERT_EQ(mkdir("temp.txt", 0755), 0);
    enter("r");
    EXPECT_TRUE(takeBoxes().empty());
    EXPECT_EQ(terminalLines().at(0), "Samples read 1307");
}

// The window empties its terminal and its entry when the engine says so:
// one keyword that keeps the entry's text and one that empties it. Which
// keywords do which is tested on the engine.
TEST_F(ConsoleTest, KeywordsClearTheTerminalAndEmptyTheEntryWhenTheEngineSaysSo) {
    const struct {
        const char* keyword;
        bool entryKept;
    } cases[] = {{"test", true}, {"level", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyword);
        window().terminal->SetValue("previous\n");
        enter(c.keyword);
        EXPECT_EQ(terminalText().find("previous"), std::string::npos);
        EXPECT_EQ(std::string(window().input->GetValue().utf8_str()), c.entryKept ? c.keyword : "");
    }
    EXPECT_TRUE(takeBoxes().empty());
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

// With --board the box says which board the window talks to; the title too.
TEST_F(ConsoleTest, AboutAndTitleNameTheBoardChosen) {
    const SessionInfo before = TestApp::session;
    const struct {
        board_choice::Choice choice;
        const char* line;
        const char* title;
    } cases[] = {
        {{board_choice::Choice::Kind::serial, "SN-B2", 0, 0},
         "\nBoard: serial SN-B2 (--board)",
         "USB tester - board SN-B2"},
        {{board_choice::Choice::Kind::place, "", 1, 5}, "\nBoard: at 001:005 (--board)", "USB tester - board 001:005"},
    };
    for (const auto& c : cases) {
        TestApp::session.board = c.choice;
        wxCommandEvent about(wxEVT_MENU, ID_ABOUT);
        window().GetEventHandler()->ProcessEvent(about);
        const std::vector<ShownBox> boxes = takeBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].message,
                  std::string("USB tester: bench tester for a four-channel USB waveform digitiser board.") + c.line);
        SessionInfo titled;
        titled.board = c.choice;
        EXPECT_EQ(windowTitle(titled), c.title);
    }
    TestApp::session = before;
}

// The Keywords item shows the table --keywords prints, beside the window and
// without a box; chosen again, it raises the same window.
TEST_F(ConsoleTest, KeywordsShowsTheKeywordTableInAWindowOfItsOwn) {
    window().terminal->SetValue("kept\n");
    window().input->SetValue("typed");
    for (int time = 0; time < 2; ++time) {
        wxCommandEvent keywords(wxEVT_MENU, ID_KEYWORDS);
        window().GetEventHandler()->ProcessEvent(keywords);
        wxYield();
    }
    int shown = 0;
    wxWindow* table = nullptr;
    for (wxWindow* child : window().GetChildren())
        if (child->GetName() == "keywords") {
            ++shown;
            EXPECT_TRUE(child->IsShown());
            table = child->FindWindow("table");
        }
    EXPECT_EQ(shown, 1);
    ASSERT_NE(table, nullptr);
    const std::string text(static_cast<wxTextCtrl*>(table)->GetValue().utf8_str());
    EXPECT_EQ(text, Engine::keywordTableText(keywordsWidth));
    EXPECT_NE(text.find("\nrun "), std::string::npos) << text;
    EXPECT_TRUE(takeBoxes().empty());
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
    wxSizer* sizer = w.GetSizer();
    ASSERT_NE(sizer, nullptr);
    EXPECT_TRUE(sizer->IsKindOf(wxCLASSINFO(wxBoxSizer)));
    EXPECT_EQ(static_cast<wxBoxSizer*>(sizer)->GetOrientation(), wxVERTICAL);
    ASSERT_EQ(sizer->GetItemCount(), 2u);
    EXPECT_EQ(sizer->GetItem(std::size_t{0})->GetWindow(), w.terminal);
    EXPECT_EQ(sizer->GetItem(std::size_t{0})->GetProportion(), 1);
    EXPECT_EQ(sizer->GetItem(std::size_t{1})->GetWindow(), w.input);
    EXPECT_EQ(sizer->GetItem(std::size_t{1})->GetProportion(), 0);

    wxMenuBar* bar = w.GetMenuBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->GetMenuCount(), 2u);
    EXPECT_EQ(bar->GetMenuLabel(0), "&File");
    EXPECT_EQ(bar->GetMenuLabel(1), "&About");
    ASSERT_NE(bar->FindItem(ID_QUIT), nullptr);
    EXPECT_EQ(bar->FindItem(ID_QUIT)->GetItemLabel(), "&Quit");
    EXPECT_EQ(bar->FindItem(ID_QUIT)->GetHelp(), "Quit this application");
    EXPECT_EQ(bar->FindItem(ID_ABOUT)->GetHelp(), "About this program");
    ASSERT_NE(bar->FindItem(ID_KEYWORDS), nullptr);
    EXPECT_EQ(bar->FindItem(ID_KEYWORDS)->GetItemLabel(), "&Keywords");
    EXPECT_EQ(bar->GetMenu(1)->FindItem("Keywords"), ID_KEYWORDS);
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
