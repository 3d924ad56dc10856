/*
 * Checks FolderTimes, a table from file names to FileStamp values, against a std::map used as an
 * oracle. Random set, remove and find calls run on names built to collide, and both find forms
 * must give the map's answer: one hashes the name itself, the other is handed FolderTimes::hash of
 * it. A second test checks that a 255-byte name is stored while a 256-byte one never is.
 */
#include "engine/LocalTimes.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

using namespace tw;

namespace {

// Names that share their start, their length or their whole text but one
// byte, so that probe chains cross and keys collide in their low bits.
std::string randomName(std::mt19937& rng)
{
    // The empty start lets a name be digits only, so short names differ in one or two bytes.
    static const std::vector<std::string> starts = {"file", "IMG_", "a", "", "\xc3\xa9t\xc3\xa9-"};
    std::string name = starts[rng() % starts.size()];
    const int extra = int(rng() % 6);
    for (int i = 0; i < extra; ++i)
        name += char('0' + rng() % 10);
    if (rng() % 50 == 0)
        name = std::string(250 + rng() % 10, 'x'); // around the longest name a file system takes
    // When no start and no digits were drawn, "0" is used, so no name is empty.
    return name.empty() ? std::string("0") : name;
}

} // namespace

TEST(FolderTimes, AgreesWithAPlainMapThroughSetsFindsAndRemovals)
{
    // Several seeds give different mixes of collisions; each run is repeatable.
    for (const unsigned seed : {1u, 2u, 3u, 20261215u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        FolderTimes table;
        std::map<std::string, FileStamp> oracle;
        for (int step = 0; step < 20000; ++step) {
            const std::string name = randomName(rng);
            const int what = int(rng() % 10);
            // Of ten draws, 0 to 4 set a stamp, 5 removes and 6 to 9 look up, so the table grows
            // while it is also searched and emptied.
            if (what < 5) {
                // 0 and negative times are times too
                const FileStamp t{TimeValue(rng() % 1000) - 500, qint64(rng() % 3) - 1};
                table.set(name, t);
                // The oracle holds only names of at most 255 bytes, matching the table's refusal
                // of longer ones, so a later find of a long name must give null.
                if (name.size() <= 255)
                    oracle[name] = t;
            } else if (what < 6) {
                table.remove(name);
                oracle.erase(name);
            } else {
                const FileStamp* found =
                    rng() % 2 ? table.find(name) : table.find(name, FolderTimes::hash(name));
                const auto it = oracle.find(name);
                if (it == oracle.end()) {
                    EXPECT_EQ(found, nullptr) << name;
                } else {
                    ASSERT_NE(found, nullptr) << name;
                    EXPECT_EQ(*found, it->second) << name;
                }
            }
        }
        // A final sweep finds every surviving entry, so an entry lost by a removal that moved its
        // neighbours is caught.
        for (const auto& [name, time] : oracle) {
            const FileStamp* found = table.find(name);
            ASSERT_NE(found, nullptr) << name;
            EXPECT_EQ(*found, time) << name;
        }
    }
}

TEST(FolderTimes, ANameLongerThanAnyFileSystemTakesIsNeverKept)
{
    FolderTimes table;
    const std::string longest(255, 'n');
    const std::string tooLong(256, 'n');
    table.set(longest, FileStamp{7, 1});
    table.set(tooLong, FileStamp{9, 1});
    ASSERT_NE(table.find(longest), nullptr);
    EXPECT_EQ(table.find(longest)->time, 7);
    // The 256-byte name shares its first 255 bytes with the stored name; a null result shows it
    // was neither stored nor matched to that entry.
    EXPECT_EQ(table.find(tooLong), nullptr) << "looked up afresh, never confused with another name";
}
