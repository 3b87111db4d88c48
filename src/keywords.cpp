// The keyword table: what each typed keyword clears and runs. Any other text
// is a command word for the board (Send). A new keyword is one row here, and
// a member of MainWND when it runs something new.
#include "base.h"
#include "logic/command_word.h"

namespace {

enum class Clears { Nothing, Terminal, Both };

struct Keyword {
    const char* text;
    Clears clears;
    void (MainWND::*run)();  // null: clearing is all it does
};

const Keyword keywords[] = {
    {"r", Clears::Terminal, &MainWND::showOneEvent},
    {"loadped", Clears::Terminal, &MainWND::LOAD_PED},
    {"test", Clears::Terminal, nullptr},
    {"read", Clears::Terminal, &MainWND::LOG_DATA},
    {"read_dc", Clears::Terminal, &MainWND::LOG_DATA_DC},
    {"ped", Clears::Terminal, &MainWND::GENERATE_PED},
    {"dnl", Clears::Terminal, &MainWND::LOAD_DNL_LUT},
    {"scan", Clears::Both, &MainWND::DAC_SCAN},
    {"level", Clears::Both, &MainWND::setLevel},
    {"sync", Clears::Both, &MainWND::syncOn},
    {"unsync", Clears::Both, &MainWND::syncOff},
    {"trig", Clears::Both, &MainWND::TRIG_CNTRL},
    {"init", Clears::Terminal, &MainWND::TRIG_CNTRL},
    {"plot", Clears::Nothing, &MainWND::showPlots},
};

}  // namespace

void MainWND::dispatch(const wxString& text) {
    for (const Keyword& keyword : keywords) {
        if (text == keyword.text) {
            if (keyword.clears == Clears::Both)
                Clear();
            else if (keyword.clears == Clears::Terminal)
                Clear_terminal();
            if (keyword.run != nullptr) (this->*keyword.run)();
            return;
        }
    }
    Send();
}

void MainWND::showOneEvent() {
    wxYield();
    triggerAndRead(true);
}

// The status texts of these three have no line end.
void MainWND::setLevel() {
    PED_SCAN(command_word::levelDacCode);
    appendf("ped voltage = %6d mV", command_word::pedestalMillivolts(static_cast<int>(command_word::levelDacCode)));
}

void MainWND::syncOn() {
    USB_SYNC(true);
    append("USB SYNC MODE");
}

void MainWND::syncOff() {
    USB_SYNC(false);
    append("USB SYNC MODE disabled");
}
