// One version everywhere: what the program shows, what twsync says, the
// package's changelog and the desktop metadata.
#include "settings/ProgramVersion.h"
#include "support/TestEnvironment.h"
#include "support/TwsyncProcess.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace tw;

namespace {

QString sourceFile(const char* relative)
{
    QFile file(QStringLiteral(TW_TEST_SOURCE_DIR "/") + QString::fromLatin1(relative));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

TEST(ProgramVersion, IsTheSameInTheProgramTwsyncThePackageAndTheMetadata)
{
    // The program's version must be exactly two dot-separated numbers, such as 3.12, with nothing
    // after them.
    const QString version = ProgramVersion();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+$")).match(version).hasMatch())
        << version.toStdString();

    const twtest::TwsyncResult twsync = twtest::RunTwsync({QStringLiteral("--version")});
    EXPECT_EQ(twsync.status, 0);
    EXPECT_EQ(twsync.out, QStringLiteral("twsync (Quillbrix Tandemweaver) %1\n").arg(version));

    // The newest entry of each comes first.
    const QRegularExpressionMatch changelog =
        QRegularExpression(QStringLiteral("^quillbrix-tandemweaver \\((\\d+)\\.(\\d+)\\."))
            .match(sourceFile("packaging/changelog"));
    // Without multiline mode, ^ anchors at the start of the file, so only the newest changelog
    // entry counts. A package version such as 3.12.1-1 gives captures 3 and 12, which are joined
    // to 3.12.
    ASSERT_TRUE(changelog.hasMatch());
    EXPECT_EQ(changelog.captured(1) + QLatin1Char('.') + changelog.captured(2), version);
    // The first release element of the metadata must carry the version unchanged, with no third
    // part.
    const QRegularExpressionMatch release =
        QRegularExpression(QStringLiteral("<release version=\"([^\"]+)\""))
            .match(sourceFile("packaging/com.quillbrix.Tandemweaver.metainfo.xml"));
    ASSERT_TRUE(release.hasMatch());
    EXPECT_EQ(release.captured(1), version);
}
