// The rule of a pass, as one table: what happens to a file listed on the
// source side, given both sides' facts and the pair's master rules.
#include "engine/FileDecision.h"
#include "support/ZoneGuard.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tw;

namespace {

// A time given as a UTC date and clock, in seconds since the epoch.
TimeValue utc(int year, int month, int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC).toSecsSinceEpoch();
}

SideFile present(TimeValue time)
{
    return SideFile{SideFile::Presence::Present, time, true};
}
// These three differ in presence and in the third flag: with NoMaster, TimeUnknown yields
// TargetTimeUnknown; with a master rule, MasterUnknownFile yields MasterUnknown.
const SideFile Absent{SideFile::Presence::Absent, 0, true};
const SideFile TimeUnknown{SideFile::Presence::Unknown, 0, false};
const SideFile MasterUnknownFile{SideFile::Presence::Unknown, 0, true};

// NoMaster leaves every field at its default; the others are judged by the actions their cases
// expect.
const PassRule NoMaster{};
const PassRule MasterDeleting{true, true, true};
const PassRule MasterKeeping{true, false, true};
const PassRule MasterNotListed{true, true, false};
const PassRule Following{false, false, false, false, true};
const PassRule FollowingWithMaster{false, false, false, true, true};

SideFile sized(TimeValue time, qint64 size)
{
    return SideFile{SideFile::Presence::Present, time, true, size};
}
// The record of the last run: the time and size each side held when it ended.
LastRun remembered(TimeValue sourceTime, qint64 sourceSize, TimeValue targetTime, qint64 targetSize)
{
    return LastRun{true, FileStamp{sourceTime, sourceSize}, FileStamp{targetTime, targetSize}};
}

} // namespace

TEST(FileDecision, OneTableOfThePassRule)
{
    // Berlin: summer time ends on 27 October 2024 (02:00-03:00 local comes
    // twice) and begins on 31 March 2024 (02:00-03:00 local does not exist).
    twtest::ZoneGuard zone("Europe/Berlin");
    // In May Berlin is UTC+2, so t is 10:00 local.
    const TimeValue t = utc(2024, 5, 14, 8, 0); // 10:00 local
    // Times compare by local minute: a source in a later minute is copied, one in the same or an
    // earlier minute is not. 01:30 and 00:30 UTC on 27 October are both 02:30 local, so neither is
    // newer. 01:00 and 00:59 UTC on 31 March are 03:00 and 01:59 local. 23:00 and 22:59 UTC on 31
    // December 1999 are 00:00 on 1 January 2000 and 23:59 before it.
    const struct
    {
        const char* what;
        SideFile source, target;
        PassRule rule;
        FileAction expected;
    } cases[] = {
        {"the same time", present(t), present(t), NoMaster, FileAction::None},
        {"later in the same minute", present(t + 50), present(t + 5), NoMaster, FileAction::None},
        {"earlier in the same minute", present(t + 5), present(t + 50), NoMaster, FileAction::None},
        {"one second into the next minute", present(t + 60), present(t + 59), NoMaster, FileAction::Copy},
        {"older by a minute", present(t), present(t + 60), NoMaster, FileAction::None},
        {"the target is missing", present(t), Absent, NoMaster, FileAction::Copy},
        {"the target's time is unknown", present(t), TimeUnknown, NoMaster, FileAction::TargetTimeUnknown},
        {"the repeated hour: the same local minute an hour apart", present(utc(2024, 10, 27, 1, 30)),
         present(utc(2024, 10, 27, 0, 30)), NoMaster, FileAction::None},
        {"the repeated hour, the other way", present(utc(2024, 10, 27, 0, 30)),
         present(utc(2024, 10, 27, 1, 30)), NoMaster, FileAction::None},
        {"the skipped hour: one minute later is 61 local minutes later", present(utc(2024, 3, 31, 1, 0)),
         present(utc(2024, 3, 31, 0, 59)), NoMaster, FileAction::Copy},
        {"before 2000 keeps its order", present(utc(1999, 12, 31, 23, 0)), present(utc(1999, 12, 31, 22, 59)),
         NoMaster, FileAction::Copy},
        {"the master has it, the slave's is newer", present(t + 60), present(t), MasterDeleting,
         FileAction::Copy},
        {"the master has it and is newer", present(t), present(t + 60), MasterDeleting, FileAction::None},
        {"the master lacks it, deletions on", present(t), Absent, MasterDeleting, FileAction::DeleteInSlave},
        {"the master lacks it, deletions off", present(t), Absent, MasterKeeping, FileAction::KeepInSlave},
        {"the master lacks it but was not listed (empty or unreadable)", present(t), Absent, MasterNotListed,
         FileAction::KeepInSlave},
        {"the master cannot be asked", present(t), MasterUnknownFile, MasterDeleting,
         FileAction::MasterUnknown},
        {"the master cannot be asked, deletions off", present(t), MasterUnknownFile, MasterKeeping,
         FileAction::MasterUnknown},
        {"the master has it, its time unknown", present(t), SideFile{SideFile::Presence::Present, 0, false},
         MasterDeleting, FileAction::TargetTimeUnknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cast to int so a mismatch prints as numbers.
        EXPECT_EQ(int(DecideFile(c.source, c.target, c.rule)), int(c.expected));
    }
}

TEST(FileDecision, OneTableOfTheRulesWithTheLastRunRemembered)
{
    twtest::ZoneGuard zone("Europe/Berlin");
    const TimeValue t = utc(2024, 5, 14, 8, 0);
    // At the end of the last run both sides held 10 bytes dated t + 5.
    const LastRun last = remembered(t + 5, 10, t + 5, 10);
    // With a record, a time or size differing from it marks that side as changed. A change only at
    // the source is copied, and only at the target is left to the other pass. Changes on both
    // sides into different files conflict; into the same file they need nothing. An absent target
    // counts as deleted only under Following and only with the source unchanged; the master rule
    // is applied before any of this.
    const struct
    {
        const char* what;
        SideFile source, target;
        PassRule rule;
        LastRun last;
        FileAction expected;
    } cases[] = {
        {"nothing changed", sized(t + 5, 10), sized(t + 5, 10), NoMaster, last, FileAction::None},
        {"changed here in the same minute (appended to)", sized(t + 20, 14), sized(t + 5, 10), NoMaster, last,
         FileAction::Copy},
        {"changed here in the same second, other size", sized(t + 5, 11), sized(t + 5, 10), NoMaster, last,
         FileAction::Copy},
        {"changed here to an older time", sized(t - 600, 10), sized(t + 5, 10), NoMaster, last,
         FileAction::Copy},
        {"changed on the other side only: its own pass copies it", sized(t + 5, 10), sized(t + 20, 14),
         NoMaster, last, FileAction::None},
        {"changed on both sides, differently", sized(t + 20, 14), sized(t + 30, 12), NoMaster, last,
         FileAction::Conflict},
        {"changed on both sides, a minute apart", sized(t + 200, 14), sized(t + 30, 12), NoMaster, last,
         FileAction::Conflict},
        {"changed on both sides into the same file (copied by the other pass)", sized(t + 20, 14),
         sized(t + 20, 14), NoMaster, last, FileAction::None},
        {"deleted on the other side, unchanged here, deletions follow", sized(t + 5, 10), Absent, Following,
         last, FileAction::DeleteFollowing},
        {"deleted on the other side, unchanged here, deletions do not follow", sized(t + 5, 10), Absent,
         NoMaster, last, FileAction::Copy},
        {"deleted on the other side, changed here: the change wins", sized(t + 20, 14), Absent, Following,
         last, FileAction::Copy},
        {"deleted on the other side of a pair with a master", sized(t + 5, 10), Absent, FollowingWithMaster,
         last, FileAction::Copy},
        {"not in the record (new on both sides): times decide", sized(t + 120, 14), sized(t + 5, 10),
         Following, LastRun(), FileAction::Copy},
        {"not in the record, same minute: times decide", sized(t + 20, 14), sized(t + 5, 10), Following,
         LastRun(), FileAction::None},
        {"not in the record, missing on the other side: copied, never deleted", sized(t + 5, 10), Absent,
         Following, LastRun(), FileAction::Copy},
        {"the target's time cannot be read", sized(t + 20, 14),
         SideFile{SideFile::Presence::Unknown, 0, false}, NoMaster, last, FileAction::TargetTimeUnknown},
        {"the master rule comes first", sized(t + 5, 10), Absent, MasterDeleting, last,
         FileAction::DeleteInSlave},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(int(DecideFile(c.source, c.target, c.rule, c.last)), int(c.expected));
    }
    // The later time wins a conflict: t + 30 beats t + 20, and t + 20 loses to t + 30.
    EXPECT_TRUE(SourceWinsConflict(sized(t + 30, 1), sized(t + 20, 1)));
    EXPECT_FALSE(SourceWinsConflict(sized(t + 20, 1), sized(t + 30, 1)));
}
