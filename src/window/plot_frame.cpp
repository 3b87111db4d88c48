/*
 * Puts a toolbar above a single plot view that reads the acquisition tables by reference, and
 * keeps the two in step. Clicks, arrow keys and calls from code go through the same show
 * functions, which set the view, then the matching control, then ask for a repaint. During a run,
 * table changes arrive far more often than they can usefully be painted, so a throttle decides
 * which of them lead to one. The owner restarts that throttle before a command, asks for a last
 * repaint after it, and must detach the view before the tables go away.
 */
#include "window/plot_frame.h"

#include <wx/wrapsizer.h>

#include <algorithm>
#include <chrono>

namespace {

// Steady time in milliseconds, with an arbitrary zero: only differences mean anything. Each time
// given to the throttle comes from here, so its intervals are never disturbed by a change of the
// system clock.
double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

PlotFrame::PlotFrame(wxWindow* owner, const AcquisitionState& state, std::function<void(const std::string&)> report)
    : wxFrame(owner, wxID_ANY, title, wxDefaultPosition, wxSize(820, 560)), report_(std::move(report)) {
    auto* panel = new wxPanel(this);
    view_ = new plot::PlotView(panel, state);

    // Names are added in the order of plot::views(), so a selection's index is also the view
    // number that showView takes.
    wxArrayString viewNames;
    for (const plot::ViewInfo& info : plot::views()) viewNames.Add(info.name);
    viewChoice_ = new wxChoice(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, viewNames);
    viewChoice_->SetSelection(0);
    viewChoice_->Bind(wxEVT_CHOICE, [this](wxCommandEvent& event) { showView(event.GetSelection()); });

    minusPedestals_ = new wxCheckBox(panel, wxID_ANY, "minus pedestals");
    minusPedestals_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& event) {
        view_->setMinusPedestals(event.IsChecked());
        view_->Refresh();
    });

    showInl_ = new wxCheckBox(panel, wxID_ANY, "show INL");
    showInl_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& event) {
        view_->setShowInl(event.IsChecked());
        view_->Refresh();
    });

    persistence_ = new wxCheckBox(panel, wxID_ANY, "persistence");
    persistence_->SetToolTip("Draws the 15 events before the last one of a run under it, fading");
    persistence_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& event) { showPersistence(event.IsChecked()); });

    // One name per channel: with fewer than four channels this would not compile, with more the
    // extra entries would be blank.
    const wxString histogramChannels[tables::channels] = {"ch 0", "ch 1", "ch 2", "ch 3"};
    histogramChannel_ =
        new wxChoice(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, tables::channels, histogramChannels);
    histogramChannel_->SetSelection(0);
    histogramChannel_->SetToolTip("The channel whose samples the Histogram view shows");
    histogramChannel_->Bind(wxEVT_CHOICE,
                            [this](wxCommandEvent& event) { showHistogramChannel(event.GetSelection()); });

    // A narrow window wraps the controls onto a second row.
    auto* controls = new wxWrapSizer(wxHORIZONTAL);
    controls->Add(new wxStaticText(panel, wxID_ANY, "View"), 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 6);
    controls->Add(viewChoice_, 0, wxALIGN_CENTER_VERTICAL);
    controls->Add(minusPedestals_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 12);
    controls->Add(showInl_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 12);
    controls->Add(persistence_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 12);
    controls->Add(histogramChannel_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 12);
    controls->AddSpacer(12);
    for (int c = 0; c < tables::channels; ++c) {
        // A swatch of the channel's colour: the theme draws the box itself.
        auto* swatch = new wxWindow(panel, wxID_ANY, wxDefaultPosition, wxSize(12, 12));
        swatch->SetBackgroundColour(plot::channelColour(c));
        auto* box = new wxCheckBox(panel, wxID_ANY, wxString::Format("ch %d", c));
        box->SetValue(true);
        // The channel number is captured by value, since the loop variable is gone by the time the
        // box is clicked.
        box->Bind(wxEVT_CHECKBOX, [this, c](wxCommandEvent& event) { showChannel(c, event.IsChecked()); });
        channelBoxes_[c] = box;
        // The swatch and its box as one item, so that a wrap never parts them.
        auto* channel = new wxBoxSizer(wxHORIZONTAL);
        channel->Add(swatch, 0, wxALIGN_CENTER_VERTICAL);
        channel->Add(box, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 4);
        controls->Add(channel, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 10);
    }
    controls->AddSpacer(16);
    auto* saveButton = new wxButton(panel, wxID_SAVE, "&Save");
    std::string files;
    // Joins the names as a sentence would: three files give "a, b or c". The test for k == 0 comes
    // first, so a single file gets no "or".
    for (int k = 0; k < plot::viewCount(); ++k)
        files += std::string(k == 0 ? "" : k + 1 == plot::viewCount() ? " or " : ", ") + plot::views()[k].file;
    saveButton->SetToolTip("Writes the view shown to " + files + " (Ctrl+S)");
    controls->Add(saveButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { save(); }, wxID_SAVE);
    // The accelerator arrives as a menu event, not as a button event, so the same id is bound a
    // second time.
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { save(); }, wxID_SAVE);
    wxAcceleratorEntry saveKey(wxACCEL_CTRL, 'S', wxID_SAVE);
    SetAcceleratorTable(wxAcceleratorTable(1, &saveKey));
    // The arrow keys step through the views, round from the last to the first.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        // The hook sees keys before the focused control does. Skipped ones travel on, which Ctrl+S
        // needs; a plain arrow is used up here, so it does not also change a focused choice.
        if (event.HasAnyModifiers()) return event.Skip();
        switch (event.GetKeyCode()) {
        case WXK_DOWN:
        case WXK_RIGHT: stepView(1); break;
        case WXK_UP:
        case WXK_LEFT: stepView(-1); break;
        default: event.Skip();
        }
    });

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(controls, 0, wxEXPAND | wxTOP | wxBOTTOM, 4);
    sizer->Add(view_, 1, wxEXPAND);
    panel->SetSizer(sizer);
    SetMinClientSize(wxSize(680, 420));  // room for the title, the legend and a readable plot
    // Wide enough to open with the toolbar on one line, where the screen has
    // room; set before the first paint, so that a run drawn from the start
    // is drawn at one size.
    int toolbarWidth = 0;
    for (wxSizerItem* item : controls->GetChildren()) {
        item->CalcMin();  // a nested sizer (a channel's swatch and box) knows its size only then
        toolbarWidth += item->GetMinSizeWithBorder().x;
    }
    // A toolbar of 900 asks for 908 on a 1920 wide screen, but for 760 on an 800 wide one. The
    // next line only ever widens the window.
    const int fits = std::min(toolbarWidth + 8, wxGetDisplaySize().x - 40);
    if (fits > GetClientSize().x) SetClientSize(wxSize(fits, GetClientSize().y));
    syncControls();
}

// Reads the view's current control bits, so it must run after setView. A disabled control keeps
// its value for the next view that uses it.
void PlotFrame::syncControls() {
    const unsigned uses = view_->viewInfo().controls;
    minusPedestals_->Enable(uses & plot::minusPedestalsControl);
    showInl_->Enable(uses & plot::showInlControl);
    persistence_->Enable(uses & plot::persistenceControl);
    histogramChannel_->Enable(uses & plot::histogramChannelControl);
}

// Setting the box from code raises no event, so this cannot call itself again through the handler.
void PlotFrame::showPersistence(bool on) {
    view_->setPersistence(on);
    persistence_->SetValue(on);
    view_->Refresh();
}

void PlotFrame::showHistogramChannel(int channel) {
    view_->setHistogramChannel(channel);
    histogramChannel_->SetSelection(channel);
    view_->Refresh();
}

void PlotFrame::stepView(int step) {
    const int count = plot::viewCount();
    // Adding count keeps the sum from going negative: with 4 views, -1 from view 0 gives 3 % 4 =
    // 3, and +1 from view 3 gives 8 % 4 = 0.
    showView((view_->view() + step % count + count) % count);
}

bool PlotFrame::showView(const std::string& name) {
    const int view = plot::viewIndex(name);
    // An unknown name leaves the present view and its controls as they were.
    if (view < 0) return false;
    showView(view);
    return true;
}

void PlotFrame::showView(int view) {
    view_->setView(view);
    // The selection is read back from the view, so the control shows what the view actually holds.
    viewChoice_->SetSelection(view_->view());
    syncControls();
    view_->Refresh();
}

void PlotFrame::showChannel(int channel, bool shown) {
    view_->setChannelShown(channel, shown);
    channelBoxes_[channel]->SetValue(shown);
    view_->Refresh();
}

void PlotFrame::save() {
    const std::string name = view_->viewInfo().file;
    std::string failure;
    if (view_->save(name, failure))
        report_("Saved " + name + "\n");
    else
        report_(failure);
}

void PlotFrame::runStarting() { throttle_.restart(nowMs()); }

void PlotFrame::dataChanged() {
    if (!IsShown() || IsIconized()) return;
    const double now = nowMs();
    // The cost of the latest paint is handed over before the throttle is asked, so that this
    // decision can already take it into account.
    throttle_.drawCost(view_->lastDrawMs());
    if (!throttle_.due(now)) return;
    throttle_.requested(now);
    view_->Refresh();  // painted at the run's next yield
}

// Does not ask whether a repaint is due, so changes the throttle held back still get drawn; the
// request is recorded all the same.
void PlotFrame::redrawNow() {
    throttle_.requested(nowMs());
    view_->Refresh();
}

// The main window calls this from its destructor body, because its engine member, which holds the
// tables, is destroyed before the base class deletes child windows such as this one.
void PlotFrame::detach() { view_->detach(); }
