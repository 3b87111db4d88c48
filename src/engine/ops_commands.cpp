// The command words the tester composes itself, and the words the operator types.
#include <cctype>
#include <string>

#include "engine/engine.h"
#include "logic/board/command_word.h"
#include "transport/board_link.h"

// Failures are not reported: without a board the transport has already said
// so. A board not chosen is told, as nothing was sent.
void Engine::sendWord(std::uint32_t word) {
    // Only a transaction that came back as done is noted, so the recorded settings do not take in
    // a word that was refused or had no board.
    const BoardLink::Outcome outcome = link_->withBoard([word](stdUSB& usb) { usb.sendData(word); });
    if (outcome == BoardLink::Outcome::done) noteWordSent(word);
    if (outcome == BoardLink::Outcome::refused) sayRefusal();
}

// What a recording says of the board's settings.
void Engine::noteWordSent(std::uint32_t word) {
    // The low 16 bits select the operation and the high 16 carry its argument: 0x01230005 would
    // split into operation 0x5 and argument 0x123. Typed words pass through here as well, so a
    // setting sent by hand is recorded like one the tester composed.
    const std::uint32_t argument = word >> 16;
    if ((word & 0xFFFFu) == command_word::opPedestalDac) state_.pedestalDacCodeSent = argument;
    if ((word & 0xFFFFu) == command_word::opUsbDebug) state_.settingsWordSent = argument;
}

// The first refusal goes through failWith and sets the flag; later ones give the same text to
// failEntry instead. The flag is a member, so it holds across commands, not just within one.
void Engine::sayRefusal() {
    if (refusalSaid_) {
        failEntry(link_->refusal());
        return;
    }
    refusalSaid_ = true;
    failWith(link_->refusal() + "\n");
}

void Engine::listBoards() { append(board_choice::listText(BoardLink::connected())); }

void Engine::USB_SYNC(bool on) { sendWord(command_word::usbSync(on)); }

void Engine::SOFT_TRIG() { sendWord(command_word::softTrigger()); }

void Engine::PED_SCAN(unsigned int code) { sendWord(command_word::pedestalDac(code)); }

void Engine::USB_DEBUG(unsigned int value) { sendWord(command_word::usbDebug(value)); }

// Two words go out in turn, the sync mode first and then the settings word, each in a transaction
// of its own.
void Engine::TRIG_CNTRL() {
    const command_word::TriggerSettings& settings = command_word::benchTriggerSettings;
    if (settings.usbSync) {
        USB_SYNC(true);
        append("USB SYNC MODE enabled \n");
    } else {
        USB_SYNC(false);
        append("USB SYNC MODE disabled \n");
    }
    // This is the value about to be sent; settingsWordSent is a separate record, written by
    // noteWordSent only after a transaction is done.
    state_.trigSettings = command_word::settingsWord(settings);
    appendf("sampling/trig settings = 0x%x \n", state_.trigSettings);
    USB_DEBUG(state_.trigSettings);
}

void Engine::Send(std::string_view typed) {
    static constexpr const char* errorCaption =
        "\xC2\xA1"
        "Erreur!";  // inverted exclamation mark, UTF-8
    std::string text(typed);
    // Upper and lower case digits reach the parser alike. The cast to unsigned char is needed
    // because std::tolower is undefined for negative values, which a plain char can hold for
    // non-ASCII input.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const command_word::ParsedWord parsed = command_word::parseTypedWord(text);
    // Every status but Ok returns from here, so parsed.word is used below only after a successful
    // parse.
    switch (parsed.status) {
    case command_word::ParseStatus::InvalidCharacter:
        showError("Invalid input", errorCaption);
        console_.clearEntry();
        return;
    case command_word::ParseStatus::Empty:
        showError("The field is empty.", "Note");
        link_->touchBoard();  // opens and releases the board, as every transaction does
        return;
    case command_word::ParseStatus::TooWide:
        showError("Invalid input: a command word has at most 8 hexadecimal digits.", errorCaption);
        console_.clearEntry();
        return;
    case command_word::ParseStatus::Ok: break;
    }

    appendf("Sending 0x%x...\n", parsed.word);
    try {
        // Unlike sendWord, this reports a missing board too.
        switch (link_->withBoard([&](stdUSB& usb) { usb.sendData(parsed.word); })) {
        case BoardLink::Outcome::done: noteWordSent(parsed.word); break;
        case BoardLink::Outcome::noBoard: failWith("Please connect the board.\n"); break;
        case BoardLink::Outcome::refused: sayRefusal(); break;
        }
    } catch (...) {
        // An exception from the transaction skips noteWordSent, so the word is not recorded as
        // sent.
        showError("Could not send data.", "USB Error");
    }
}
