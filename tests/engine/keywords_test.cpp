// Reading a keyword's arguments, for rows shaped as the table's kinds are: a
// required number followed by an optional count, a count needed only where
// nothing can stop the run; and the engine's table itself.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/engine.h"
#include "engine/keywords.h"

namespace {

using keywords::Kind;
using keywords::Presence;

// The last four fields are the lowest and highest value, both accepted (500 passes, 500.01 does
// not), then the wording and the example that the refusal messages quote.
const keywords::Argument megahertz{"MHZ", Kind::number, Presence::required, 1, 500, "a frequency in MHz", "100"};
// A refusal of this second argument quotes the examples of both, "as in cal 100 5000", so the user
// sees a whole entry.
const keywords::Argument events{"EVENTS", Kind::count, Presence::optional, 1, 100000, "a count of events", "5000"};
// May be left out only when the caller says the run can be stopped; otherwise an empty rest is
// refused.
const keywords::Argument recordEvents{"N", Kind::count, Presence::requiredUnlessStoppable, 1, 1000, "a count", "10"};
const keywords::Description calibrate{"cal", {megahertz, events}, keywords::Clears::terminal, "calibrate"};
const keywords::Description record{"rec", {recordEvents}, keywords::Clears::nothing, "record"};
const keywords::Description plain{"ped", {}, keywords::Clears::terminal, "pedestals"};

// A keyword without arguments matches its exact text alone, so "ped " fails, while one with
// arguments also matches when a space follows, even with nothing after it.
TEST(KeywordArguments, MatchingIsTheWholeTextOrTheKeywordAndASpace) {
    const struct {
        const keywords::Description* keyword;
        const char* entry;
        bool matches;
        // The rest keeps its leading space, " 5" for "rec 5", which is the form parseArguments is
        // given below. Rows that do not match leave it empty because it is not compared.
        const char* rest;
    } cases[] = {
        {&plain, "ped", true, ""},    {&plain, "ped 5", false, ""},
        {&plain, "Ped", false, ""},   {&plain, "ped ", false, ""},
        {&record, "rec", true, ""},   {&record, "rec 5", true, " 5"},
        {&record, "rec ", true, " "}, {&record, "recs", false, ""},
        {&record, " rec", false, ""}, {&calibrate, "cal 1 2", true, " 1 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        // Starts with a value no row expects, so a match that forgets to set the rest fails the
        // comparison.
        std::string_view rest = "unset";
        EXPECT_EQ(keywords::matches(*c.keyword, c.entry, rest), c.matches);
        if (c.matches) {
            EXPECT_EQ(rest, c.rest);
        }
    }
}

TEST(KeywordArguments, ValuesOrTheMessageThatRefusesThem) {
    const std::string badMegahertz = "cal takes a frequency in MHz from 1 to 500, as in cal 100.";
    const std::string badEvents = "cal takes a count of events from 1 to 100000, as in cal 100 5000.";
    const std::string badRecord = "rec takes a count from 1 to 1000, as in rec 10.";
    const struct {
        const keywords::Description* keyword;
        const char* rest;
        // Decides the outcome only where the count is missing: record with an empty rest is
        // accepted when true and refused when false.
        bool stoppable;
        // Empty also for an accepted entry that left its count out, so acceptance is read from the
        // message and not from here.
        std::vector<double> values;  // when accepted
        std::string message;         // when refused
        // "Note" marks a count missing where nothing can stop the run; the other refusals here, a
        // missing required number among them, are "Invalid input".
        std::string caption;
    } cases[] = {
        {&calibrate, " 100", false, {100}, "", ""},
        {&calibrate, " 12.5 300", false, {12.5, 300}, "", ""},
        {&calibrate, " 1e2", false, {100}, "", ""},
        {&calibrate, " 500", false, {500}, "", ""},
        {&calibrate, "", true, {}, "cal needs a frequency in MHz, as in cal 100.", "Invalid input"},
        {&calibrate, " 0.5", false, {}, badMegahertz, "Invalid input"},
        {&calibrate, " 500.01", false, {}, badMegahertz, "Invalid input"},
        {&calibrate, " -5", false, {}, badMegahertz, "Invalid input"},
        {&calibrate, " +5", false, {}, badMegahertz, "Invalid input"},
        {&calibrate, " inf", false, {}, badMegahertz, "Invalid input"},
        {&calibrate, " nan", false, {}, badMegahertz, "Invalid input"},
        {&calibrate, " 1,5", false, {}, badMegahertz, "Invalid input"},
        {&calibrate, " ", false, {}, badMegahertz, "Invalid input"},
        {&calibrate, " 100 2.5", false, {}, badEvents, "Invalid input"},
        {&calibrate, " 100 0", false, {}, badEvents, "Invalid input"},
        {&calibrate, " 100  5", false, {}, badEvents, "Invalid input"},
        {&calibrate, " 100 5 ", false, {}, badEvents, "Invalid input"},
        {&calibrate, " 100 5 6", false, {}, badEvents, "Invalid input"},
        {&record, "", true, {}, "", ""},
        {&record, " 7", false, {7}, "", ""},
        {&record, "", false, {}, "rec needs a count here, as in rec 10: nothing can stop a run without one.", "Note"},
        {&record, " 1001", true, {}, badRecord, "Invalid input"},
        {&record, " 99999999999999999999", true, {}, badRecord, "Invalid input"},
        {&record, " 07", true, {7}, "", ""},
        {&record, " 7x", true, {}, badRecord, "Invalid input"},
        {&record, " 7 8", true, {}, badRecord, "Invalid input"},
    };
    for (const auto& c : cases) {
        // The suffix tells apart the two record rows with an empty rest, which differ only in this
        // flag.
        SCOPED_TRACE(std::string(c.keyword->text) + c.rest + (c.stoppable ? " (stoppable)" : ""));
        const keywords::Parsed parsed = keywords::parseArguments(*c.keyword, c.rest, c.stoppable);
        EXPECT_EQ(parsed.ok, c.message.empty());
        EXPECT_EQ(parsed.message, c.message);
        EXPECT_EQ(parsed.caption, c.caption);
        // A refused entry has no expected values, so its slots are not looked at.
        if (!parsed.ok) continue;
        // Goes through every slot, not just the expected ones, so a value too many is caught: "
        // 100" must fill slot 0 and leave slot 1 unset.
        for (std::size_t n = 0; n < keywords::maxArguments; ++n) {
            EXPECT_EQ(parsed.values.has(n), n < c.values.size()) << n;
            if (n < c.values.size()) {
                EXPECT_DOUBLE_EQ(parsed.values.number(n), c.values[n]) << n;
            }
        }
    }
}

TEST(KeywordArguments, UsageAndHelpSayWhatIsOptionalAndWhatBatchNeeds) {
    EXPECT_EQ(keywords::argumentText(calibrate), "MHZ [EVENTS]");
    // The count shows as optional although batch needs it; the help text carries that condition
    // instead.
    EXPECT_EQ(keywords::argumentText(record), "[N]");
    EXPECT_EQ(keywords::argumentText(plain), "");
    EXPECT_EQ(keywords::helpText(calibrate), "calibrate");
    EXPECT_EQ(keywords::helpText(record), "record; N is needed in batch");
    // Each column is as wide as its longest entry or heading plus two spaces: 7 + 2 for the
    // keyword and 12 + 2 for "MHZ [EVENTS]", so the help starts after 23 characters.
    EXPECT_EQ(keywords::tableText({plain, calibrate, record}),
              "KEYWORD  ARGUMENT      HELP\n"
              "ped                    pedestals\n"
              "cal      MHZ [EVENTS]  calibrate\n"
              "rec      [N]           record; N is needed in batch\n");
}

// Wrapped to a width, a long help goes on under its column, broken between
// words; a word longer than the room is left whole.
TEST(KeywordArguments, TableWrapsTheHelpUnderItsColumn) {
    const keywords::Description longHelp{
        "ped", {}, keywords::Clears::terminal, "measure the pedestals of many events and write them to a file"};
    const keywords::Description oneWord{"cal", {}, keywords::Clears::terminal, "averyveryverylongwordindeed next"};
    // The first two columns take 7 + 2 + 8 + 2 = 19 characters, leaving 21 of the 40 for help.
    // "measure the pedestals" is exactly 21 and fits; the 27 letters of the long word do not, and
    // run past the width.
    EXPECT_EQ(keywords::tableText({longHelp, oneWord}, 40),
              "KEYWORD  ARGUMENT  HELP\n"
              "ped                measure the pedestals\n"
              "                   of many events and\n"
              "                   write them to a file\n"
              "cal                averyveryverylongwordindeed\n"
              "                   next\n");
    // Without a width, or with one too narrow for any help, one line each.
    EXPECT_EQ(keywords::tableText({longHelp}), keywords::tableText({longHelp}, 10));
    // Pins the unwrapped text itself, since the comparison above would also hold if both calls
    // were wrong in the same way.
    EXPECT_EQ(keywords::tableText({longHelp}),
              "KEYWORD  ARGUMENT  HELP\n"
              "ped                measure the pedestals of many events and write them to a file\n");
}

// The engine's own rows: one text each, no blank in it, help for each, and
// arguments the reader can take (no required one after an optional one).
TEST(KeywordArguments, TheEnginesTableIsOneTheReaderTakes) {
    std::set<std::string> texts;
    for (const keywords::Description& keyword : Engine::keywordTable()) {
        SCOPED_TRACE(keyword.text);
        // The insertion reports false when the text is already in the set, which is how a
        // duplicate keyword shows.
        EXPECT_TRUE(texts.insert(keyword.text).second) << "twice";
        // Arguments begin at a space, so a keyword containing one could also read as a shorter
        // keyword with an argument.
        EXPECT_EQ(std::string(keyword.text).find_first_of(" \t"), std::string::npos);
        EXPECT_FALSE(std::string(keyword.help).empty());
        EXPECT_LE(keyword.arguments.size(), keywords::maxArguments);
        bool optionalSeen = false;
        for (const keywords::Argument& argument : keyword.arguments) {
            // Values are told apart by position alone, so a required argument after an omitted
            // optional one would be taken for the optional one.
            EXPECT_FALSE(optionalSeen && argument.presence == Presence::required);
            // A count that is required unless the run can be stopped counts as optional here,
            // because it too may be left out.
            optionalSeen = optionalSeen || argument.presence != Presence::required;
            EXPECT_LE(argument.lowest, argument.highest);
        }
    }
    EXPECT_EQ(Engine::keywordTableText(), keywords::tableText(Engine::keywordTable()));
}

}  // namespace
