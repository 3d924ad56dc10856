/*
 * Checks that a RunPlan keeps each action's relative path whole up to its byte limit, and that it
 * builds the source and target from the pair's two roots according to the pass. It also checks
 * that a copied plan can be changed without touching the original. A second test lists which
 * relative paths count as plain.
 */
#include "engine/RunPlan.h"

#include <gtest/gtest.h>

using namespace tw;

TEST(RunPlan, KeepsEveryPathWholeAcrossBlocksAndCopiesStayApart)
{
    RunPlan plan;
    plan.SetPair(0, QStringLiteral("/first/"), QStringLiteral("/second/"));
    // Pair 1 is left unset so that the last check can look up its root.
    plan.SetPair(2, QStringLiteral("/third/"), QStringLiteral("ftp://host/...@!@u@!@p@!@up/"));
    // Paths of every length up to the longest a plan takes, so that many
    // fall on the end of a block.
    std::vector<QString> paths;
    // Each path gets up to 96 extra characters after its folder, so the lengths vary.
    for (int i = 0; i < 3000; ++i)
        paths.push_back(QStringLiteral("d%1/").arg(i) + QString(i % 97, QChar(0x00e9)) +
                        QStringLiteral(".txt"));
    paths.push_back(QString(RunPlan::MaxPathBytes, QLatin1Char('x')));
    for (size_t i = 0; i < paths.size(); ++i) {
        PlannedAction a;
        // Odd indices go to pair 2 and even ones to pair 0; multiples of 3 get pass 2 and the rest
        // pass 1.
        a.pair = i % 2 ? 2 : 0;
        a.pass = i % 3 ? 1 : 2;
        a.sourceStamp = FileStamp{qint64(i), qint64(i) * 2};
        ASSERT_TRUE(plan.Add(a, paths[i])) << i;
    }
    EXPECT_FALSE(plan.Add(PlannedAction(), QString(RunPlan::MaxPathBytes + 1, QLatin1Char('x'))));
    ASSERT_EQ(plan.size(), paths.size());

    RunPlan copy = plan;
    copy[0].excluded = true;
    PlannedAction extra;
    copy.Add(extra, QStringLiteral("only in the copy"));
    EXPECT_FALSE(plan[0].excluded);
    EXPECT_EQ(plan.size(), paths.size());

    for (size_t i = 0; i < paths.size(); ++i) {
        const PlannedAction& a = plan[i];
        ASSERT_EQ(plan.Relative(a), paths[i]) << i;
        EXPECT_EQ(copy.Relative(copy[i]), paths[i]) << i;
        EXPECT_EQ(a.sourceStamp.size, qint64(i) * 2);
        const QString first = plan.Root(a.pair, 0), second = plan.Root(a.pair, 1);
        // With pass 2 the direction turns round. Index 3, for example, goes from pair 2's second
        // root to its first.
        EXPECT_EQ(plan.Source(a), (a.pass == 2 ? second : first) + paths[i]);
        EXPECT_EQ(plan.Target(a), (a.pass == 2 ? first : second) + paths[i]);
    }
    EXPECT_EQ(copy.Relative(copy[paths.size()]), QStringLiteral("only in the copy"));
    // A pair the plan was not told of names no file at all.
    EXPECT_TRUE(plan.Root(1, 0).isEmpty());
}

TEST(RunPlan, APlainRelativePathStaysBelowItsFolder)
{
    const struct
    {
        const char* path;
        bool plain;
    } cases[] = {
        {"a.txt", true},
        {"a/b/c.txt", true},
        {".hidden/..dots../x", true},
        {"name with ..", true},
        {"", false},
        {"/etc/passwd", false},
        {"../secret.txt", false},
        {"a/../../b", false},
        {"a/./b", false},
        {".", false},
        {"a//b", false},
        {"a/", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsPlainRelativePath(QString::fromUtf8(c.path)), c.plain) << c.path;
    // An embedded null character makes the path not plain.
    EXPECT_FALSE(IsPlainRelativePath(QStringLiteral("a") + QChar(0) + QStringLiteral("b")));
}
