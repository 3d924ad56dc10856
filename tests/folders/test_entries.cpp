/*
 * Checks the text form in which folder entries are stored and shown. A stored list closes each
 * entry with '*'. A local entry is a path followed by '/...'. A remote entry puts a scheme and
 * server before '/...', then the user, password and folder, each after '@!@', and '(MASTER) ' may
 * mark a side. The tests split and join lists, format and decode entries, refuse text that cannot
 * be stored, build row text that hides user and password, shorten long paths, map window rows back
 * to list indexes, and finally run every reader on random text.
 */
#include "folders/Entries.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

using namespace tw;

namespace {
const QString Cyrillic = QString::fromUtf8("\xd0\x9f\xd0\xb0\xd0\xbf\xd0\xba\xd0\xb0"); // "Папка"
const QString Cjk = QString::fromUtf8("\xe6\x96\x87\xe4\xbb\xb6\xe5\xa4\xb9");          // "文件夹"
const QString Emoji = QString::fromUtf8("\xf0\x9f\x93\x81");                            // outside the BMP

// Converts to std::string so that a failing case can be streamed into the assertion message.
std::string s(const QString& text)
{
    return text.toStdString();
}
} // namespace

TEST(Entries, SplitAndJoinFollowTheStoredListForm)
{
    struct Case
    {
        QString stored;
        QStringList entries;
    } cases[] = {
        {"", {}},
        {"*", {}},
        {"a/...*", {"a/..."}},
        {"a/...*b/...*", {"a/...", "b/..."}},
        {"**", {""}},
        {"a*bc", {"a", ""}}, // no closing "*": the tail is lost, an empty entry shows it
        {"a*b", {"a"}},
        {"abc", {"", ""}}, // nothing in the written form at all
        {"x", {}},         // a single character left over is ignored
        {"a/...*x", {"a/..."}},
    };
    // The cases fix how a tail with no closing '*' is read: in 'a*bc' the entry 'a' is kept and
    // the two-character tail gives one empty entry, while a one-character tail gives none.
    for (const Case& c : cases)
        EXPECT_EQ(SplitEntries(c.stored), c.entries) << s(c.stored);

    // An empty list joins to an empty string, which the first case above splits back to no
    // entries.
    EXPECT_EQ(JoinEntries({}), QString());
    EXPECT_EQ(JoinEntries({"/a/...", "/b/..."}), QStringLiteral("/a/...*/b/...*"));
}

TEST(Entries, JoinedListsReadBackExactlyWithAnyCharacters)
{
    // Each list mixes scripts, a character outside the Basic plane, a marked side and an FTP
    // entry, and must come back unchanged after a join and then a split.
    const QStringList lists[] = {
        {FormatLocalEntry("/home/u/one"), FormatLocalEntry("/home/u/two")},
        {FormatLocalEntry("/"), MasterMarker + FormatLocalEntry("/srv/" + Cyrillic)},
        {FormatFtpEntry("ftp://127.0.0.1:2121", "us" + Cjk, "$tw1$abc-_", Cyrillic + "/" + Cjk),
         FormatLocalEntry("/data/" + Cjk + Emoji)},
    };
    for (const QStringList& list : lists)
        EXPECT_EQ(SplitEntries(JoinEntries(list)), list) << s(list.join('|'));
}

TEST(Entries, SplitOfAHugeUnterminatedValueStaysLinear)
{
    const QString junk(1 << 20, QLatin1Char('x'));
    // 2^20 = 1,048,576 characters with no '*' read as 1,048,575 entries: one fewer than the
    // length, just as 'abc' gives two.
    EXPECT_EQ(SplitEntries(junk).size(), junk.size() - 1);
    const QString one = QString(1 << 20, QLatin1Char('y')) + "*";
    // chopped(1) drops the closing '*', so the 2^20 characters come back as a single entry.
    EXPECT_EQ(SplitEntries(one), QStringList{one.chopped(1)});
}

TEST(Entries, KindsAreRecognisedByExactPrefix)
{
    struct Case
    {
        QString entry;
        bool ftp;
        bool remote;
        bool master;
    } cases[] = {
        {"ftp://h/...@!@u@!@p@!@f", true, true, false},
        {"ftps://h/...@!@u@!@p@!@f", false, true, false},
        {"sftp://h/...@!@u@!@@!@f", false, true, false},
        {"FTP://h/...@!@u@!@p@!@f", false, false, false},
        {"SFTP://h/...@!@u@!@p@!@f", false, false, false},
        {"ftp:/h/...", false, false, false},
        {"ftpes://h/...@!@u@!@p@!@f", false, false, false},
        {"(MASTER) ftp://h/...@!@u@!@p@!@f", false, false, true},
        {"(MASTER) sftp://h/...@!@u@!@p@!@f", false, false, true},
        {"(MASTER) /a/...", false, false, true},
        {"(master) /a/...", false, false, false},
        {"(MASTER)/a/...", false, false, false},
        {"", false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsFtpEntry(c.entry), c.ftp) << s(c.entry);
        EXPECT_EQ(IsRemoteEntry(c.entry), c.remote) << s(c.entry);
        EXPECT_EQ(HasMasterMarker(c.entry), c.master) << s(c.entry);
    }
    // Stripping the marker exposes the FTP prefix again, unmarked text passes through unchanged,
    // and the marker on its own leaves an empty string.
    EXPECT_EQ(StripMasterMarker("(MASTER) ftp://h/...@!@u@!@p@!@f"), "ftp://h/...@!@u@!@p@!@f");
    EXPECT_TRUE(IsFtpEntry(StripMasterMarker("(MASTER) ftp://h/...@!@u@!@p@!@f")));
    EXPECT_EQ(StripMasterMarker("/a/..."), "/a/...");
    EXPECT_EQ(StripMasterMarker("(MASTER) "), "");
}

// The secure schemes travel in the same entry form: the prefix names the
// scheme, the fields decode as for FTP, rows show neither user nor password,
// and a stored list holding them is in its written form.
TEST(Entries, SecureSchemesDecodeDisplayAndStoreLikeFtp)
{
    const struct
    {
        QString prefix;
        RemoteScheme scheme;
    } schemes[] = {
        {"ftp://", RemoteScheme::Ftp}, {"ftps://", RemoteScheme::Ftps}, {"sftp://", RemoteScheme::Sftp}};
    for (const auto& [prefix, scheme] : schemes) {
        const QString entry = FormatFtpEntry(prefix + "host:2222", "anna", "secret", "one/two");
        // The layout is prefix, server and '/...', then user, password and folder, each after
        // '@!@'.
        EXPECT_EQ(entry, prefix + "host:2222/...@!@anna@!@secret@!@one/two");
        const FtpEntry decoded = ParseFtpEntry(entry);
        EXPECT_EQ(decoded.Scheme, scheme);
        EXPECT_EQ(decoded.Server, "host:2222");
        EXPECT_EQ(decoded.User, "anna");
        EXPECT_EQ(decoded.Password, "secret");
        EXPECT_EQ(decoded.Folder, "one/two");
        EXPECT_EQ(decoded.serverText(),
                  scheme == RemoteScheme::Ftp ? QString("host:2222") : prefix + "host:2222");
        // The row keeps the marker and the scheme but replaces the three fields with the folder
        // followed by '/...'.
        const QString row = EntryDisplayText(MasterMarker + entry, true);
        EXPECT_EQ(row, MasterMarker + prefix + "host:2222/one/two/...");
        EXPECT_FALSE(row.contains("secret"));
        EXPECT_FALSE(row.contains("anna"));
        // Pair sides may hold remote entries, marked or not, whereas an excepted-folder list
        // holding one is reported as a problem.
        EXPECT_TRUE(StoredListProblem(JoinEntries({entry, MasterMarker + entry}), EntryListKind::PairSides,
                                      "Folders2")
                        .isEmpty());
        // Excepted folders are local only.
        EXPECT_FALSE(
            StoredListProblem(JoinEntries({entry}), EntryListKind::ExceptedFolders, "Exceptions").isEmpty());
    }
    // A scheme with no host after it throws EntryError, and so does a scheme other than the three
    // above.
    EXPECT_THROW(FormatFtpEntry("ftps://", "u", "p", "f"), EntryError);
    EXPECT_THROW(FormatFtpEntry("https://h", "u", "p", "f"), EntryError);
}

TEST(Entries, LocalEntriesRoundTrip)
{
    const QString paths[] = {"/",          "/home/u",      "/home/u/" + Cyrillic, "/mnt/" + Cjk + "/x y",
                             "/a@!@b/c@d", "/tmp/" + Emoji};
    for (const QString& path : paths) {
        const QString entry = FormatLocalEntry(path);
        // Formatting only appends '/...', so '/' becomes '//...', and '@!@' or '@' inside a local
        // path is kept as it is.
        EXPECT_EQ(entry, path + "/...");
        EXPECT_EQ(LocalEntryPath(entry), path);
        EXPECT_FALSE(IsFtpEntry(entry));
        EXPECT_FALSE(HasMasterMarker(entry));
    }
    EXPECT_EQ(FormatLocalEntry("/"), "//...");
    EXPECT_EQ(LocalEntryPath("//..."), "/");
    // '/...' strips to an empty path, and text without the suffix also yields an empty path rather
    // than an error.
    EXPECT_EQ(LocalEntryPath("/..."), "");
    EXPECT_EQ(LocalEntryPath("abc"), "");
    EXPECT_EQ(LocalEntryPath(""), "");
}

TEST(Entries, TextThatCannotBeStoredIsRefused)
{
    struct Case
    {
        QString text;
        bool problem;
        bool problemAsUserOrPassword;
    } cases[] = {
        {"plain", false, false},     {"", false, false},     {Cyrillic + Cjk, false, false},
        {"a@b", false, false},       {"a@!b", false, false}, {"a@!@b", false, true},
        {"a*b", true, true},         {"*", true, true},      {"a\nb", true, true},
        {"a\rb", true, true},        {"end\n", true, true},  {QString("a") + QChar(0x1A), true, true},
        {"tab\there", false, false},
    };
    // The second argument asks about a user or password field: '@!@' is refused only there, and a
    // folder holding it still decodes whole below. '*', carriage return, line feed and the listed
    // control character are refused in every field, while a tab is allowed.
    for (const Case& c : cases) {
        EXPECT_EQ(!EntryFieldProblem(c.text).isEmpty(), c.problem) << s(c.text);
        EXPECT_EQ(!EntryFieldProblem(c.text, true).isEmpty(), c.problemAsUserOrPassword) << s(c.text);
    }

    // Each refused path holds '*' or a line break, is empty, or does not begin with '/'.
    const QString badPaths[] = {"/a*b", "/a\nb",         "/a\rb",   "/x/*",
                                "",     "relative/path", "ftp://x", "(MASTER) /a"};
    for (const QString& path : badPaths)
        EXPECT_THROW(FormatLocalEntry(path), EntryError) << s(path);

    struct FtpCase
    {
        QString server, user, password, folder;
    } badFtp[] = {
        {"ftp://h", "u*", "p", "f"},    {"ftp://h", "u", "p*", "f"},    {"ftp://h", "u", "p", "f*"},
        {"ftp://h*", "u", "p", "f"},    {"ftp://h", "u@!@x", "p", "f"}, {"ftp://h", "u", "p@!@x", "f"},
        {"ftp://h@!@x", "u", "p", "f"}, {"ftp://h", "u\n", "p", "f"},   {"ftp://h", "u", "p\r", "f"},
        {"ftp://h", "u", "p", "f\nx"},  {"h", "u", "p", "f"},           {"FTP://h", "u", "p", "f"},
        {"ftp://", "u", "p", "f"},
    };
    for (const FtpCase& c : badFtp)
        EXPECT_THROW(FormatFtpEntry(c.server, c.user, c.password, c.folder), EntryError)
            << s(c.server + "|" + c.user + "|" + c.folder);
}

TEST(Entries, RefusalNamesTheReasonButNeverTheText)
{
    // The password holds the separator, so formatting must throw; the reason names the field and
    // the separator but, in both message() and what(), leaves out the rejected text.
    try {
        FormatFtpEntry("ftp://h", "u", "secret@!@word", "f");
        FAIL() << "no EntryError";
    } catch (const EntryError& e) {
        EXPECT_FALSE(e.message().contains("secret"));
        EXPECT_FALSE(QString::fromStdString(e.what()).contains("secret"));
        EXPECT_TRUE(e.message().contains("password")) << s(e.message());
        EXPECT_TRUE(e.message().contains("@!@")) << s(e.message());
    }
    // EntryFieldProblem returns its reason as text, and an empty string when the text can be
    // stored.
    EXPECT_TRUE(EntryFieldProblem("a*").contains("*"));
    EXPECT_TRUE(EntryFieldProblem("a\n").contains("line break"));
}

TEST(Entries, FtpEntriesDecodeToTheFieldsTheyWereBuiltFrom)
{
    struct Case
    {
        QString host, user, password, folder;
    } cases[] = {
        {"ftp.example.com", "user", "pass", "one/two"},
        {"127.0.0.1:2121", "anna", "p@ss:w/rd", ""},
        {"host", "", "", "folder"},
        {"host", Cyrillic, "$tw1$AbC-_09", Cjk + "/" + Cyrillic},
        {"host", "u", "p", "with@!@separator"},
        {"host", "u@x", "p", "at@sign"},
        {"host", "u", "p", "/absolute/" + Emoji},
    };
    for (const Case& c : cases) {
        // Folders holding '@!@' or '@' still decode whole, so only the first three fields are
        // split off and everything after them is the folder.
        const QString entry = FormatFtpEntry("ftp://" + c.host, c.user, c.password, c.folder);
        EXPECT_EQ(entry, "ftp://" + c.host + "/...@!@" + c.user + "@!@" + c.password + "@!@" + c.folder);
        const FtpEntry decoded = ParseFtpEntry(entry);
        EXPECT_EQ(decoded.Server, c.host) << s(entry);
        EXPECT_EQ(decoded.User, c.user) << s(entry);
        EXPECT_EQ(decoded.Password, c.password) << s(entry);
        EXPECT_EQ(decoded.Folder, c.folder) << s(entry);
    }
}

TEST(Entries, DamagedFtpEntriesDecodeWithoutFailing)
{
    struct Case
    {
        QString entry;
        FtpEntry expected;
    } cases[] = {
        {"ftp://", {"", "", "", ""}},
        {"ftp://h/...", {"h", "", "", ""}},
        {"ftp://h/...@!@u", {"h", "u", "", ""}},
        {"ftp://h/...@!@u@!@p", {"h", "u", "p", ""}},
        {"ftp://h/...@!@u@!@p@!@", {"h", "u", "p", ""}},
        {"ftp://h@!@u@!@p@!@f", {"", "@p", "f", ""}},
        {"", {"", "", "", ""}},
        {"@!@@!@@!@", {"", "", "", ""}},
    };
    // Input missing some parts decodes to empty fields instead of throwing; without '/...' after
    // the host, the fields land in other places, as the sixth case shows.
    for (const Case& c : cases) {
        const FtpEntry e = ParseFtpEntry(c.entry);
        EXPECT_EQ(e.Server, c.expected.Server) << s(c.entry);
        EXPECT_EQ(e.User, c.expected.User) << s(c.entry);
        EXPECT_EQ(e.Password, c.expected.Password) << s(c.entry);
        EXPECT_EQ(e.Folder, c.expected.Folder) << s(c.entry);
        // FtpEntryFolderStart gives the offset where the folder field begins; mid() from there
        // must equal the decoded folder, so for an empty folder the offset is at or past the end.
        EXPECT_EQ(c.entry.mid(FtpEntryFolderStart(c.entry)), e.Folder) << s(c.entry);
    }
}

TEST(Entries, RowsShowEntriesWithoutUserOrPassword)
{
    const QString ftp = FormatFtpEntry("ftp://host:21", "alice", "hunter2", "pub/" + Cyrillic);
    const QString ftpNoFolder = FormatFtpEntry("ftp://host", "alice", "hunter2", "");
    struct Case
    {
        QString entry;
        bool pairSide;
        QString shown;
    } cases[] = {
        {"/home/u/...", true, "/home/u/..."},
        {"(MASTER) /home/u/...", true, "(MASTER) /home/u/..."},
        {ftp, true, "ftp://host:21/pub/" + Cyrillic + "/..."},
        {ftpNoFolder, true, "ftp://host//..."},
        {MasterMarker + ftp, true, "(MASTER) ftp://host:21/pub/" + Cyrillic + "/..."},
        {"/excepted/...", false, "-/excepted/..."},
        {"", false, "-"},
        {"", true, ""},
        // The part after the last "@" is shown, so a folder holding "@" shows its tail only.
        {FormatFtpEntry("ftp://h", "alice", "hunter2", "a@b"), true, "ftp://h/b/..."},
        // Damaged entries: nothing that could be a user or a password is shown.
        {"ftp://h/...@!@alice@!@hunter2", true, "ftp://h//..."},
        {"ftp://h/...@!@hunter2", true, "ftp://h//..."},
        {"ftp://h/...", true, "ftp://h//..."},
        // A scheme this program does not know, or no scheme at all: the fields stay hidden.
        {"sftp://h/...@!@alice@!@hunter2@!@up", true, "sftp://h/up/..."},
        {"(MASTER) webdav://h/...@!@alice@!@hunter2@!@up", true, "(MASTER) webdav://h/up/..."},
        {"h/...@!@alice@!@hunter2@!@up", true, "h/up/..."},
        {"/x/...@!@alice@!@hunter2@!@up", false, "-/x/up/..."},
    };
    // Pair sides show the folder and '/...' in place of the fields, and excepted folders get a
    // leading '-', so an empty excepted entry shows '-' alone while an empty pair side shows
    // nothing. Every row is also checked for the user and password.
    for (const Case& c : cases) {
        const QString shown = EntryDisplayText(c.entry, c.pairSide);
        EXPECT_EQ(shown, c.shown) << s(c.entry);
        EXPECT_FALSE(shown.contains("alice")) << s(c.entry);
        EXPECT_FALSE(shown.contains("hunter2")) << s(c.entry);
    }
}

TEST(Entries, ShortenPathKeepsHeadAndTail)
{
    const QString text49(49, QLatin1Char('a'));
    // 49 characters are under the limit of 50, so the text comes back unchanged.
    EXPECT_EQ(ShortenPath(text49, 50, 10), text49);

    QString text50;
    for (int i = 0; i < 50; ++i)
        text50 += QChar('A' + i % 26);
    // At 50 characters the text becomes head + ' ... ' + tail, with tail = 50 − 6 − head: 10 + 5 +
    // 34 = 49, one under the limit, and head 15 leaves a 29-character tail.
    const QString head10 = ShortenPath(text50, 50, 10);
    EXPECT_EQ(head10, text50.left(10) + " ... " + text50.right(34));
    EXPECT_EQ(head10.size(), 49);
    const QString head15 = ShortenPath(text50, 50, 15);
    EXPECT_EQ(head15, text50.left(15) + " ... " + text50.right(29));
    EXPECT_EQ(head15.size(), 49);

    const QString longCjk = "/" + Cjk.repeated(30);
    // Each of these characters is one UTF-16 unit, so the 91-unit path splits with the same counts
    // as plain letters.
    EXPECT_EQ(ShortenPath(longCjk, 50, 10), longCjk.left(10) + " ... " + longCjk.right(34));

    // Odd arguments give a bounded result.
    EXPECT_EQ(ShortenPath(text50, 50, 100), text50 + " ... ");
    // Following the same formula, head −3 takes nothing yet gets a tail of 50 − 6 + 3 = 47, while
    // head 100 on the line above leaves no tail; a limit of 0 leaves only the separator, even for
    // empty text.
    EXPECT_EQ(ShortenPath(text50, 50, -3), " ... " + text50.right(47));
    EXPECT_EQ(ShortenPath(text50, 0, 0), " ... ");
    EXPECT_EQ(ShortenPath("", 0, 10), " ... ");
}

TEST(Entries, ShortenPathNeverSplitsACharacterOutsideTheBasicPlane)
{
    const QString text = "/" + Emoji.repeated(40); // surrogate pairs at odd positions
    // With '/' followed by 40 pairs, high surrogates sit at odd indexes. Head 10 would end on
    // index 9, a high surrogate; head 9 has a 35-unit tail that would start at index 46, a low
    // surrogate. So the two values test different cuts.
    for (int head : {9, 10}) {
        const QString shortened = ShortenPath(text, 50, head);
        for (qsizetype i = 0; i < shortened.size(); ++i) {
            const QChar c = shortened.at(i);
            if (c.isHighSurrogate()) {
                EXPECT_TRUE(i + 1 < shortened.size() && shortened.at(i + 1).isLowSurrogate()) << head;
            }
            if (c.isLowSurrogate()) {
                EXPECT_TRUE(i > 0 && shortened.at(i - 1).isHighSurrogate()) << head;
            }
        }
    }
}

TEST(Entries, RowsMapToPairsAndExceptionsByCountingAbove)
{
    // Pair, pair, excepted, pair, excepted, pair: as rows stand after adding
    // in that order, before the list is rebuilt.
    const QList<bool> rows = {false, false, true, false, true, false};
    struct Case
    {
        int row;
        bool exception;
        int index;
    } cases[] = {
        {0, false, 0}, {1, false, 1}, {2, true, 0},   {3, false, 2},    {4, true, 1},
        {5, false, 3}, {6, false, 4}, {-1, false, 0}, {1000, false, 4},
    };
    // The index counts rows of the same kind above the row. Row 3 has pairs at rows 0 and 1 above
    // it, so its index is 2. Row 4 has the exception at row 2 above it, so its index is 1. Rows 6
    // and 1000, past the end, count as pairs after all four, and row −1 counts as pair 0.
    for (const Case& c : cases) {
        const RowRef ref = RowToEntry(rows, c.row);
        EXPECT_EQ(ref.isException, c.exception) << c.row;
        EXPECT_EQ(ref.index, c.index) << c.row;
    }
    EXPECT_EQ(RowToEntry({}, 0).index, 0);
}

TEST(Entries, RandomTextNeverBreaksTheReaders)
{
    // A fixed seed makes every run draw the same 3000 texts, so any failure repeats.
    QRandomGenerator random(20240517);
    // The pieces include the separators and prefixes the readers look for, line breaks, a lone
    // high surrogate and a NUL; each text joins up to 11 of them.
    const QString pieces[] = {"*",
                              "@!@",
                              "@",
                              "!",
                              "ftp://",
                              "(MASTER) ",
                              "/...",
                              "/",
                              "-",
                              "\r",
                              "\n",
                              "a",
                              Cyrillic,
                              Cjk,
                              Emoji,
                              QString(QChar(0xD800)),
                              QString(QChar(0)),
                              ".."};
    const int pieceCount = int(std::size(pieces));
    for (int round = 0; round < 3000; ++round) {
        QString text;
        const int length = random.bounded(12);
        for (int i = 0; i < length; ++i)
            text += pieces[random.bounded(pieceCount)];

        const QStringList entries = SplitEntries(text);
        // Splitting never yields more entries than the length less one, as in the 'x' and 'abc'
        // cases, and no entry keeps a '*'.
        EXPECT_LE(entries.size(), std::max<qsizetype>(0, text.size() - 1));
        for (const QString& entry : entries)
            EXPECT_FALSE(entry.contains('*'));

        const FtpEntry ftp = ParseFtpEntry(text);
        // Decoding damaged text never makes up characters: the four fields together are no longer
        // than the text.
        EXPECT_LE(ftp.Server.size() + ftp.User.size() + ftp.Password.size() + ftp.Folder.size(), text.size());
        const FtpEntry stripped = ParseFtpEntry(StripMasterMarker(text));
        // Decoding after the marker is stripped only has to return.
        Q_UNUSED(stripped);
        // A run finds a file's server by the text in front of its folder
        // field: read on its own, that text must name the same log-in.
        const qsizetype folderStart = FtpEntryFolderStart(text);
        EXPECT_EQ(text.mid(folderStart), ftp.Folder) << s(text);
        const FtpEntry head = ParseFtpEntry(text.left(folderStart));
        EXPECT_EQ(head.Server, ftp.Server) << s(text);
        EXPECT_EQ(head.User, ftp.User) << s(text);
        EXPECT_EQ(head.Password, ftp.Password) << s(text);
        EXPECT_EQ(head.Scheme, ftp.Scheme) << s(text);

        const QString pairShown = EntryDisplayText(text, true);
        const QString exceptedShown = EntryDisplayText(text, false);
        // The window's row shows the same folder behind words of its own.
        EXPECT_EQ(QStringLiteral("-") + ExceptedFolderText(text), exceptedShown) << s(text);
        // The pair-side row may be at most five characters longer than the stored text.
        EXPECT_LE(pairShown.size(), text.size() + 5);
        // Text with the field separator may hide a password: it is never shown whole.
        if (!text.contains(FieldSeparator))
            EXPECT_EQ(exceptedShown, "-" + text);
        else
            EXPECT_TRUE(exceptedShown.startsWith('-') && exceptedShown.size() <= text.size() + 5);
        // The shortened text is thrown away: heads from −5 to 59 only have to be handled without
        // failing.
        ShortenPath(pairShown, 50, random.bounded(-5, 60));

        QList<bool> rows;
        // Making one flag more than there are entries, with rows drawn from −2 to size + 1, covers
        // rows past both ends.
        for (qsizetype i = 0; i <= entries.size(); ++i)
            rows.append(random.bounded(2) == 1);
        const int row = random.bounded(-2, int(rows.size()) + 2);
        const RowRef ref = RowToEntry(rows, row);
        // Whatever the row, the index stays between 0 and the number of flags.
        EXPECT_GE(ref.index, 0);
        EXPECT_LE(ref.index, rows.size());

        // Whatever the fields, a formatted entry either is refused or decodes back.
        const QString user = pieces[random.bounded(pieceCount)] + "u";
        const QString password = "p" + pieces[random.bounded(pieceCount)];
        const QString folder = pieces[random.bounded(pieceCount)];
        try {
            const FtpEntry back = ParseFtpEntry(FormatFtpEntry("ftp://h", user, password, folder));
            EXPECT_EQ(back.User, user);
            EXPECT_EQ(back.Password, password);
            EXPECT_EQ(back.Folder, folder);
        } catch (const EntryError&) {
            // A refusal must be explained by the field checks: the user or password fails the
            // stricter check, or the folder fails the plain one.
            EXPECT_FALSE(EntryFieldProblem(user, true).isEmpty() &&
                         EntryFieldProblem(password, true).isEmpty() && EntryFieldProblem(folder).isEmpty());
        }
    }
}
