/*
 * Starts the toolkit by hand and runs the Google Test cases from a callback queued on its event
 * loop, so windows, yields and queued input behave as in a running program. A modal dialog hook
 * answers message boxes with OK and keeps their text in a shared list, which takeBoxes hands over
 * and empties. WindowTest builds a window per test, drives it through its text entry and fails the
 * test at teardown if the window or an unclaimed box is left.
 */
#include "gui_harness.h"

#include <wx/modalhook.h>
#include <wx/msgdlg.h>

#include <cstdio>

#include "pedestal_file.h"

namespace gui_test {

namespace {

std::vector<ShownBox> shownBoxes;
std::function<void()> actionDuringBox;

class BoxRecorder : public wxModalDialogHook {
protected:
    int Enter(wxDialog* dialog) override {
        auto* box = dynamic_cast<wxMessageDialog*>(dialog);
        if (box == nullptr) {
            ADD_FAILURE() << "unexpected modal dialog";
            return wxID_CANCEL;
        }
        shownBoxes.push_back({std::string(box->GetMessage().utf8_str()), std::string(box->GetCaption().utf8_str()),
                              box->GetMessageDialogStyle()});
        if (actionDuringBox) {
            // The stored action is taken and cleared before it runs, so a box that the action
            // itself opens is recorded without starting it again.
            auto action = std::move(actionDuringBox);
            actionDuringBox = nullptr;
            action();
        }
        return wxID_OK;
    }
    void Exit(wxDialog*) override {}
};

std::vector<std::function<void()>> pendingActions;

}  // namespace

void whileNextBoxIsShown(std::function<void()> action) { actionDuringBox = std::move(action); }

void installBoxRecorder() {
    static BoxRecorder recorder;
    recorder.Register();
}

std::vector<ShownBox> takeBoxes() {
    std::vector<ShownBox> boxes;
    boxes.swap(shownBoxes);
    return boxes;
}

void duringNextYield(std::function<void()> action) { wxTheApp->CallAfter(std::move(action)); }

void WindowTest::SetUp() {
    directory = std::make_unique<ScratchWorkingDirectory>("usb_tester_gui");
    takeBoxes();
    frame = new MainWND("USB tester", wxPoint(300, 160), wxSize(400, 400));
    frame->engine().pauses.settleMs = 0;
    frame->Show(true);
    wxYield();
}

void WindowTest::TearDown() {
    // The weak reference is null if the test already closed the window. Destroy only queues a
    // frame for deletion, so the yield has to come before the check.
    if (frame) frame->Destroy();
    wxYield();  // deletes the frame
    EXPECT_FALSE(frame) << "the window outlived its test";
    directory.reset();
    const std::vector<ShownBox> left = takeBoxes();
    EXPECT_TRUE(left.empty()) << "a box was shown that no test expected: " << left.front().message;
}

void WindowTest::loadPedestals(std::int32_t value) {
    tables::ChannelTable pedestals;
    for (auto& channel : pedestals) channel.fill(value);
    ASSERT_NO_FATAL_FAILURE(test_text::writeText("PED_DATA.txt", test_text::pedestalFileText(pedestals)));
    enter("loadped");
    ASSERT_EQ(terminalText(), "PED LOADED!\n");
    ASSERT_EQ(std::remove("PED_DATA.txt"), 0);
}

// The event goes straight to the entry's handlers, so they have run by the time this returns.
void WindowTest::enter(const wxString& text) {
    frame->input->SetValue(text);
    wxCommandEvent event(wxEVT_TEXT_ENTER, ID_INPUT);
    event.SetEventObject(frame->input);
    event.SetString(text);
    frame->input->GetEventHandler()->ProcessEvent(event);
}

}  // namespace gui_test

namespace {
class TestRunner : public wxApp {
public:
    bool OnInit() override { return true; }
};
}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    wxApp::SetInstance(new TestRunner);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "cannot start the toolkit (is DISPLAY set?)\n");
        return 1;
    }
    wxSetAssertHandler([](const wxString& file, int line, const wxString&, const wxString& cond, const wxString& msg) {
        ADD_FAILURE_AT(file.utf8_str(), line) << "toolkit assertion: " << cond << " " << msg;
    });
    wxTheApp->CallOnInit();
    // Without this, deleting the first test's window could end the main loop that the remaining
    // tests run in.
    wxTheApp->SetExitOnFrameDelete(false);
    gui_test::installBoxRecorder();
    // Stays 1, a failure, if the loop ends before the tests have run.
    int result = 1;
    wxTheApp->CallAfter([&result] {
        result = RUN_ALL_TESTS();
        wxTheApp->ExitMainLoop();
    });
    wxTheApp->OnRun();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
