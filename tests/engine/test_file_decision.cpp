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

TimeValue utc(int year, int month, int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC).toSecsSinceEpoch();
}

SideFile present(TimeValue time)
{
    return SideFile{SideFile::Presence::Present, time, true};
}
const SideFile Absent{SideFile::Presence::Absent, 0, true};
const SideFile TimeUnknown{SideFile::Presence::Unknown, 0, false};
const SideFile MasterUnknownFile{SideFile::Presence::Unknown, 0, true};

const PassRule NoMaster{};
const PassRule MasterDeleting{true, true, true};
const PassRule MasterKeeping{true, false, true};
const PassRule MasterNotListed{true, true, false};

} // namespace

TEST(FileDecision, OneTableOfThePassRule)
{
    // Berlin: summer time ends on 27 October 2024 (02:00-03:00 local comes
    // twice) and begins on 31 March 2024 (02:00-03:00 local does not exist).
    twtest::ZoneGuard zone("Europe/Berlin");
    const TimeValue t = utc(2024, 5, 14, 8, 0); // 10:00 local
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
        EXPECT_EQ(int(DecideFile(c.source, c.target, c.rule)), int(c.expected));
    }
}
