/*
 * Checks the flag-string helpers: IsOptionOn reads one character of a settings value as a flag,
 * and WithOption returns a copy with one flag changed and every other character kept.
 */
#include "settings/Options.h"

#include <gtest/gtest.h>

using namespace tw;

// Positions 0 to 3 (OptConfirm to OptNoAnimation) count any character but '0' as on, so 'x', ' '
// and '?' turn them on. From position 4 (OptSyncAtStart) on, only '1' does, so 'x' or '2' reads as
// off. A position past the end, or a negative one, is off.
TEST(Options, EarlyFlagsCountAnythingButZeroLaterOnlyOne)
{
    struct Case
    {
        QString options;
        int position;
        bool on;
    } cases[] = {
        {"x100000000", OptConfirm, true},
        {"x100000000", OptAutostart, true},
        {"0000000000", OptConfirm, false},
        {"00 0000000", OptFullPaths, true},
        {"000?000000", OptNoAnimation, true},
        {"0000100000", OptSyncAtStart, true},
        {"0000x00000", OptSyncAtStart, false},
        {"0000020000", OptWriteHistory, false},
        {"0000010000", OptWriteHistory, true},
        {"0000001000", OptDeleteInSlave, true},
        {"000000y000", OptDeleteInSlave, false},
        {"1111111111", 9, true},
        {"1111111112", 9, false},
        // A short value has no flags beyond its end.
        {"1", OptConfirm, true},
        {"1", OptAutostart, false},
        {"", OptConfirm, false},
        {"11111", OptWriteHistory, false},
        {"1111111111", 10, false},
        {"1111111111", -1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsOptionOn(c.options, c.position), c.on) << c.options.toStdString() << " @" << c.position;
}

// A shorter value is first padded with '0' to ten characters, so "1" with OptAutostart becomes
// "1100000000". A longer value keeps its length. A negative position, or one past the end of the
// padded value, changes nothing.
TEST(Options, SettingOneFlagKeepsEveryOtherCharacter)
{
    struct Case
    {
        QString options;
        int position;
        bool on;
        QString result;
    } cases[] = {
        {"0000000000", OptWriteHistory, true, "0000010000"},
        {"1111111111", OptConfirm, false, "0111111111"},
        {"x1?0200abc", OptFullPaths, false, "x100200abc"},
        {"x1?0200abc", OptDeleteInSlave, true, "x1?0201abc"},
        {"", OptWriteHistory, true, "0000010000"},
        {"1", OptAutostart, true, "1100000000"},
        {"000000000011", 11, true, "000000000011"},
        {"000000000010", 11, true, "000000000011"},
        {"0000000000", 10, true, "0000000000"},
        {"0000000000", -1, true, "0000000000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WithOption(c.options, c.position, c.on), c.result)
            << c.options.toStdString() << " @" << c.position;
}
