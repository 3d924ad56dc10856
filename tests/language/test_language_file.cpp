// The files an installation puts beside the program: the language file, the
// configuration template and the history template. The program trusts them
// blindly (a missing text shows "---", a missing key can never be written), so
// their content is checked here against what the program looks up.

#include "platform/TextFile.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <vector>

namespace {

// Every text number the program looks up, the placeholders its use as a format
// needs (empty: the text is shown as it is, or joined by a format of the
// program's own, so it must not hold a "%"), and what it is for.
struct UsedText
{
    // The number in the first five characters of a language-file line.
    qint32 number;
    // The printf conversions the text must hold, in order. An empty list means the text must hold
    // no "%" at all.
    QStringList placeholders;
    // Names the text in failure messages only.
    const char* role;
};

// The table is built once, on first call, and shared by every test.
const std::vector<UsedText>& UsedTexts()
{
    static const std::vector<UsedText> texts = {
        {1, {}, "prompt of the language selection"},
        {2, {}, "language name in the language selection (second line of a section)"},
        {5, {}, "caption of every message box"},
        {10, {}, "group box: folders to synchronize"},
        {15, {}, "button: add folders"},
        {20, {}, "button: remove folders"},
        {25, {}, "start button when idle"},
        {30, {}, "group box: interval"},
        {35, {}, "group box: synchronization behaviour"},
        {40, {}, "label: days"},
        {45, {}, "label: hours"},
        {50, {}, "label: minutes"},
        {55, {}, "check box: start at log-on"},
        {60, {}, "column heading: folder 1"},
        {65, {}, "column heading: folder 2"},
        {70, {}, "status: no automatic synchronization"},
        {75, {"%d"}, "status: minutes until the next run"},
        {85, {}, "folder type, step 1, upper text"},
        {90, {}, "folder type, step 1, lower text"},
        {95, {}, "folder browser title"},
        {100, {}, "folder type, step 2, upper text"},
        {105, {}, "folder type, step 2, lower text"},
        {110, {}, "message: nothing selected to remove"},
        {115, {}, "status: pass starts (formatted without arguments)"},
        {120, {}, "status: listing a folder"},
        {125, {}, "status: comparing files"},
        {130, {}, "message: run finished"},
        {135, {}, "status: run finished"},
        {140, {"%s"}, "status: interval set"},
        {145, {}, "tray menu: back to the main window"},
        {150, {}, "tray menu: end the program"},
        {155, {}, "message: remote folder unreadable, first paragraph"},
        {160, {}, "message: remote folder unreadable, last paragraph"},
        {165, {}, "status: downloading"},
        {170, {}, "status: uploading"},
        {175, {}, "check box: message when finished"},
        {180, {}, "folder type: group box"},
        {182, {}, "folder type: local folder"},
        {184, {}, "folder type: FTP folder"},
        {186, {}, "Cancel of the folder type and FTP dialogs"},
        {187, {}, "FTP test: upload worked"},
        {188, {}, "FTP dialog: group box"},
        {189, {}, "FTP test: download worked"},
        {190, {}, "FTP dialog: server label"},
        {191, {}, "FTP test: download failed"},
        {192, {}, "FTP dialog: server example"},
        {193, {}, "FTP dialog: user label"},
        {194, {}, "FTP dialog: password label"},
        {195, {}, "FTP dialog: folder label"},
        {196, {}, "FTP dialog: folder example"},
        {197, {}, "FTP dialog: test button"},
        {198, {}, "FTP dialog: server must begin with ftp://, ftps:// or sftp://"},
        {199, {}, "FTP test: upload failed"},
        {200, {}, "menu title: File"},
        {205, {}, "menu: minimize to tray"},
        {210, {}, "menu: start synchronization"},
        {215, {}, "menu: language selection"},
        {220, {}, "menu: exit"},
        {250, {}, "menu title: Help"},
        {255, {}, "menu: help file"},
        {260, {}, "menu: web site"},
        {265, {}, "menu: about"},
        {400, {}, "menu title: Functions"},
        {405, {}, "menu: options"},
        {410, {}, "menu: show history"},
        {415, {}, "menu: clear history"},
        {420, {}, "menu: synchronization check"},
        {450, {}, "options: group box"},
        {455, {}, "options: full paths"},
        {460, {}, "options: no animation"},
        {465, {}, "options: synchronize at start"},
        {470, {}, "options: write history"},
        {475, {}, "start button while a run goes (stops it)"},
        {476, {}, "options: Cancel button"},
        {500, {}, "status: run stopped"},
        {510, {}, "question: clear the history"},
        {520, {}, "message: history cleared"},
        {530, {}, "dry run question, first paragraph"},
        {535, {}, "dry run question, second paragraph"},
        {540, {}, "dry run question, last paragraph"},
        {545, {}, "question after a dry run: show the history"},
        {600, {}, "menu: print history"},
        {610, {"%s"}, "printout footer with the timestamp"},
        {620, {}, "message: not printed"},
        {630, {}, "menu: open project"},
        {640, {}, "menu: save project"},
        {650, {}, "menu: save project as"},
        {660, {}, "message: project saved"},
        {670, {}, "default project file name"},
        {700, {}, "menu: folder 1 as master"},
        {705, {}, "menu: folder 2 as master"},
        {710, {}, "menu: remove master flag"},
        {715, {}, "message: no pair selected"},
        {720, {}, "history folder browser title"},
        {725, {}, "question: replace history, first paragraph"},
        {730, {}, "question: replace history, second paragraph"},
        {735, {}, "options: history group box"},
        {740, {}, "options: browse button"},
        {745, {}, "options: use program folder"},
        {750, {}, "options: master/slave group box"},
        {755, {}, "options: delete in slave"},
        {760, {}, "tooltip: folder list"},
        {765, {}, "tooltip: add button"},
        {770, {}, "tooltip: remove button"},
        {775, {}, "tooltip: start button"},
        {780, {}, "tooltip: history folder edit"},
        {785, {}, "tooltip: browse button"},
        {790, {}, "tooltip: options Cancel"},
        {795, {}, "tooltip: options OK"},
        {800, {}, "folder type: excepted folder"},
        {805, {}, "message after adding an excepted folder"},
        {810, {}, "message: folder missing, first paragraph"},
        {815, {}, "message: folder missing, last paragraph"},
        {820, {}, "status prefix of a local copy"},
        {825, {}, "refusal: both sides of a pair are the same folder or nested"},
        {830, {"%s", "%s", "%s"}, "history: a copy that failed, with its reason"},
        {835, {}, "message: empty master, nothing deleted in its slave"},
        {840, {}, "message: unreadable master, nothing deleted in its slave"},
        {845, {"%s"}, "history: a slave's file moved to the trash"},
        {850, {"%s"}, "history: a slave's file deleted on its server"},
        {860, {}, "language dialog: the system's own language, a choice beside the others"},
        {865,
         {"%s", "%s", "%s", "%s", "%s", "%s"},
         "status line during a run: pass of passes, pair of pairs, files of the pair (grouped figures)"},
        {900,
         {"%d", "%d", "%d", "%d", "%d"},
         "window title and tray tool tip: pass, pair of pairs, files of the pair"},
        {905, {"%d"}, "end of a run: how many files failed, before the list of them"},
        {910, {"%d", "%d", "%d", "%d"}, "end of a run with failures: copied in each pass, deleted, failed"},
        {915, {"%d"}, "end of a run with failures: how many more than the list shows"},
        {920, {"%s"}, "refused run: the folder that is missing"},
        {925, {}, "status line after a dry run"},
        {950, {}, "FTP dialog: protocol label"},
        {951, {}, "FTP dialog: protocol FTP"},
        {952, {}, "FTP dialog: protocol FTPS"},
        {953, {}, "FTP dialog: protocol SFTP"},
        {954, {}, "FTP dialog: passive data connections check box"},
        {955, {}, "tooltip: passive check box for plain FTP"},
        {956, {}, "tooltip: passive check box for FTPS (always passive)"},
        {957, {}, "FTP dialog: SFTP password placeholder (empty means the SSH key)"},
        {958, {"%s"}, "question: trust a TLS certificate, before its fingerprint; the server"},
        {959, {"%s"}, "question: trust an SSH host key, before its fingerprint; the server"},
        {960, {}, "question: trust the key, after its fingerprint"},
        {961, {"%s"}, "FTP test: the reason of a failure"},
        {962, {"%s"}, "message: a server's settings could not be stored, with the reason"},
        {963, {}, "options dialog: how many files are copied to and from servers at a time"},
        {970, {"%s", "%s"}, "history: an undo begins; the run undone, the time"},
        {971, {"%s"}, "history: undo put a file's previous version back"},
        {972, {"%s"}, "history: undo removed a file the run had created"},
        {973, {"%s"}, "history: undo put back a file the run had deleted"},
        {974, {"%s"}, "history: undo left a file alone that changed after the run"},
        {975, {"%s", "%s"}, "history: undo failed on a file, with the reason"},
        {976, {"%s", "%s", "%s", "%s"}, "history: an undo ends; the time, undone, left alone, failed"},
        {977, {}, "Functions and tray menu: undo the last run"},
        {978, {}, "Functions menu: show the previous versions of the selected pair"},
        {979, {}, "options dialog: days previous versions are kept"},
        {980, {}, "options dialog: room for previous versions per pair"},
        {981, {}, "message: no run to undo"},
        {982, {"%s"}, "question: undo the run of a time"},
        {983, {}, "message: the selected pair has no previous versions"},
        {984, {"%s", "%s", "%s"}, "message: an undo is over; undone, left alone, failed"},
        {985, {"%s"}, "message: a run cannot be undone, with the reason"},
        {986, {}, "options dialog: previous versions group"},
        {987, {}, "message: select a pair first"},
        {988, {"%s"}, "message: another run of the configuration is going, with its process"},
        {989, {"%s"}, "status line: the last run completed with this many failures"},
        {990, {}, "question: remove the selected folder pair from the list"},
        {991, {}, "question: remove the selected excepted folder from the list"},
        {992,
         {"%s", "%s", "%s"},
         "history: a conflict, both copies kept; winner, loser, the older's new name"},
        {993, {"%s", "%s"}, "history: a conflict, the newer replaced the older; winner, loser"},
        {994, {"%s"}, "history: a file deleted because the other side deleted it"},
        {995, {"%s"}, "history: a pair without a record of an earlier run"},
        {996, {"%s", "%s"}, "notice: a pair's record cannot be used, with the reason"},
        {997, {"%s", "%s", "%s", "%s"}, "message: deletions would take more than the share of a folder"},
        {998, {}, "question: delete those files anyway"},
        {999, {}, "options dialog: deletions follow in both directions"},
        {1000, {}, "options dialog: in a conflict keep only the newer copy"},
        {1001, {}, "preview: caption"},
        {1002, {}, "preview: group of copies to the second folder"},
        {1003, {}, "preview: group of copies to the first folder"},
        {1004, {}, "preview: group of deletions"},
        {1005, {}, "preview: group of conflicts"},
        {1006, {}, "preview: group of files skipped or failed"},
        {1007, {}, "preview: the filter that shows every group"},
        {1008, {}, "preview: column of the action"},
        {1009, {}, "preview: column of the file"},
        {1010, {}, "preview: column of the destination or reason"},
        {1011, {}, "preview: nothing to do"},
        {1012, {}, "preview: button that leaves the selected actions out (or takes them in again)"},
        {1013, {}, "preview: button that copies the selected files the other way"},
        {1014, {}, "preview: button that settles the selected conflicts by keeping both copies"},
        {1015, {}, "preview: button that settles the selected conflicts with the first folder's copy"},
        {1016, {}, "preview: button that settles the selected conflicts with the second folder's copy"},
        {1017, {}, "preview: mark of an action left out"},
        {1018, {}, "tray menu: synchronize now"},
        {1019, {"%s"}, "message: remote folder unreadable, first paragraph, naming the protocol"},
        {1020, {"%s"}, "FTP test: download worked, naming the protocol"},
        {1021, {}, "menu: edit the selected folder pair"},
        {1022, {}, "message: nothing selected to edit"},
        {1023, {"%s", "%s", "%s", "%s", "%s", "%s", "%s", "%s"}, "end of run: what the run did"},
        {1030, {}, "FTP dialog: port label"},
        {1040, {"%s"}, "message and viewer note: the desktop could not open a path, naming it"},
        {1041, {}, "button: put the path that could not be opened on the clipboard"},
        {1042, {}, "button: close the message or the viewer"},
        {1043, {"%s"}, "reason: no application is set for a type of file, naming the type"},
        {1044, {}, "reason: xdg-open is not installed"},
        {1045, {}, "reason: the desktop refused without a reason"},
        {1046, {}, "question: both folders of the pair keep previous versions, which to open"},
        {1047, {}, "button: open the first folder's previous versions"},
        {1048, {}, "button: open the second folder's previous versions"},
        {1049, {"%s", "%s"}, "printout: the number of a page and how many pages"},
        {1050, {}, "history viewer: only the newest part of a long history is shown"},
        {1051, {}, "help viewer: caption"},
        {1060,
         {"%s", "%s", "%s", "%s", "%s", "%s"},
         "status line during a run, a pair of one file (text 865 for more)"},
        {1061, {"%d", "%d", "%d", "%d", "%d"}, "window title during a run, a pair of one file (text 900 for more)"},
        {1062, {"%d"}, "end of a run: one file failed (text 905 for more)"},
        {1063, {"%s", "%s", "%s", "%s"}, "history: an undo ends; one change undone, files left alone"},
        {1064, {"%s", "%s", "%s", "%s"}, "history: an undo ends; changes undone, one file left alone"},
        {1065, {"%s", "%s", "%s", "%s"}, "history: an undo ends; one change undone, one file left alone"},
        {1066, {"%s", "%s", "%s", "%s"}, "history: an undo ends; failures counted in words for any count"},
        {1067, {"%s", "%s", "%s"}, "message: an undo is over; one change undone, files left alone"},
        {1068, {"%s", "%s", "%s"}, "message: an undo is over; changes undone, one file left alone"},
        {1069, {"%s", "%s", "%s"}, "message: an undo is over; one change undone, one file left alone"},
        {1070, {"%s", "%s", "%s"}, "message: an undo is over; failures counted in words for any count"},
        {1071, {"%s"}, "a size of one byte (larger sizes as Qt writes them)"},
        {1072, {"%s", "%s", "%s", "%s"}, "message: one deletion would take more than the share of a folder"},
        {1073, {"%s"}, "failure: the history cannot be written, with the reason"},
        {1074, {"%s"}, "history and notice: a server gives some files' times to the day only"},
        {1075, {"%s"}, "history and notice: a server's active data connections failed, passive from now on"},
        {1076, {"%s"}, "history and notice: a server speaks only TLS 1.3"},
        {1077, {"%s"}, "history: why a copy failed: the upload failed"},
        {1078, {"%s"}, "history: why a copy failed: the download failed"},
        {1079, {}, "history: why a copy failed: a folder on the way is a link or a file"},
        {1080, {"%s"}, "folder list: the row of an excepted folder, naming it"},
        {1081, {"%s"}, "folder list: the hint while there is no pair, naming the add button"},
        {1082, {"%s"}, "main window: changes are watched, how many pairs"},
        {1083,
         {"%s", "%s"},
         "main window: changes are watched, pairs watched of all pairs (the others on the schedule)"},
        {1084, {}, "main window: no pair can be watched, all are left to the schedule"},
        {1085, {"%s"}, "main window: tool tip of the watching state, naming the option"},
        {1086, {"%s"}, "main window: a pair left to the schedule until its folders are there"},
        {1087, {"%s"}, "history: why a copy was not made: the target's time is unknown, with the reason"},
        {1088, {"%s", "%s"}, "failure: whether the master has the file is unknown, with the reason and the file"},
        {1089, {}, "history: a conflict's older copy found no free name: both are left"},
        {1100, {}, "options dialog: synchronize when files change"},
        {1101,
         {"%s", "%s"},
         "watching: the limit of watched folders was reached, naming the setting and the pair"},
        {1102,
         {"%s", "%s"},
         "watching: a side on a file system that cannot be watched, naming the pair and it"},
        {1103, {"%s"}, "watching: a side on a server is seen on the schedule only, naming the pair"},
    };
    // The numbers are kept in ascending order here. Even so, every test that needs them sorted
    // sorts a copy first.
    return texts;
}

// Text numbers that several checks below single out by name.
const qint32 kStartCaption = 25;
const qint32 kStopCaption = 475;
const qint32 kOptionsCancel = 476;
const qint32 kDialogCancel = 186;
const qint32 kLanguageName = 2;
const qint32 kProjectFileName = 670;
const qint32 kServerPrefixMessage = 198;
const qint32 kServerExample = 192;

// Controls shown together, whose "&" accelerators must differ. Menu items
// must each have one.
struct AcceleratorGroup
{
    const char* name;
    // If true, every text of the group needs exactly one accelerator. Otherwise it may have none.
    bool required;
    // The texts of the controls shown together, in any order.
    QList<qint32> numbers;
};

const QList<AcceleratorGroup> kAcceleratorGroups = {
    {"menu bar", true, {200, 400, 250}},
    {"File menu", true, {630, 640, 650, 205, 210, 215, 220}},
    {"Functions menu", true, {405, 700, 705, 710, 410, 600, 415, 978, 420, 977}},
    {"Help menu", true, {255, 260, 265}},
    {"tray menu", true, {145, 1018, 977, 150}},
    // The menu bar's titles share the window's keys.
    {"main window", false, {15, 20, kStartCaption, kStopCaption, 55, 175, 200, 400, 250}},
    // The folder list's right-click menu: the remove button's text and items of the Functions menu.
    {"folder list menu", true, {1021, 20, 700, 705, 710}},
    {"options dialog", false, {455, 460, 465, 470, 740, 745, 755, kOptionsCancel}},
    {"folder type dialog", false, {182, 184, 800, kDialogCancel}},
    {"FTP dialog", false, {197, 954, kDialogCancel}},
    {"path that could not be opened", false, {1041, 1042}},
    {"choice of a pair's previous versions", false, {1047, 1048, kDialogCancel}},
};

struct Language
{
    QString tag;
    QString name;
};

// The tags are in ascending order, as the sorted tag lines at 1182 are compared with them. The
// name is what the section's text 2 must read.
const QList<Language> kLanguages = {
    {"[1031]", QStringLiteral("Deutsch")},
    {"[1033]", QStringLiteral("English")},
    {"[1034]", QString::fromUtf8("Espa\xc3\xb1ol")},
    {"[1036]", QString::fromUtf8("Fran\xc3\xa7"
                                 "ais")},
    {"[1043]", QStringLiteral("Nederlands")},
    {"[1046]", QString::fromUtf8("Portugu\xc3\xaas (Brasil)")},
};

// Every key line of the configuration template. The value of each key is the line that follows it.
const QStringList kConfigKeys = {
    "Product ID",     "Version",        "Language",       "Dialects[1031]", "Dialects[1033]",
    "Dialects[1034]", "Dialects[1036]", "Dialects[1043]", "Dialects[1046]", "HistoryPath",
    "Options",        "Folders1",       "Folders2",       "Exceptions",     "NextSync",
    "SyncInterval",   "KeepVersions",   "Startup",        "Homepage",
};

QString InstalledFile(const QString& name)
{
    // A file beside the built program takes precedence. Otherwise the copy under the source tree's
    // resources folder is used.
    const QString built = twtest::BuildProgramFolder();
    if (!built.isEmpty() && QFileInfo::exists(built + QLatin1Char('/') + name))
        return built + QLatin1Char('/') + name;
    const QString source = QString::fromLocal8Bit(qgetenv("TW_SOURCE_DIR"));
    // If TW_SOURCE_DIR is unset, this path becomes "/resources/" plus the name.
    return source + QStringLiteral("/resources/") + name;
}

QStringList ReadInstalled(const QString& name)
{
    const QString path = InstalledFile(name);
    // A missing file fails the test but returns no lines. The checks that follow then fail on
    // their own, instead of stopping the test.
    EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    return QFileInfo::exists(path) ? tw::TextFile::ReadLines(path) : QStringList();
}

QString ValueOf(const QStringList& lines, const QString& key)
{
    // A missing key and an empty value line both give an empty string. The same happens when the
    // key is the last line.
    const qsizetype i = lines.indexOf(key);
    return i >= 0 && i + 1 < lines.size() ? lines.at(i + 1) : QString();
}

QString LanguageFileName()
{
    // The language file's name is the configuration's Product ID followed by "trl.ini".
    return ValueOf(ReadInstalled(QStringLiteral("config.ini")), QStringLiteral("Product ID")) +
           QStringLiteral("trl.ini");
}

struct Entry
{
    QString line;
    // -1 when the first five characters are not all digits. This lets the number check at 1202
    // catch the line.
    qint32 number = -1;
    // Everything after the sixth character. The separator at index 5 is dropped whatever it is,
    // and checked separately at 1203.
    QString text;
};

struct Section
{
    QList<Entry> entries; // file order
    // Set only by an "[EOL]" line. A section that runs into the next tag, or into the end of the
    // file, stays open.
    bool closed = false;
};

// Splits the language file as the program reads it: a tag line opens a
// section, "[EOL]" closes it; lines of four characters or fewer are skipped.
QMap<QString, Section> ReadSections(const QStringList& lines, QStringList* tagLines = nullptr)
{
    QMap<QString, Section> sections;
    Section* open = nullptr;
    for (const QString& line : lines) {
        // The language selection takes every six-character line opening with "[" for a tag.
        if (line.size() == 6 && line.startsWith(QLatin1Char('['))) {
            if (tagLines)
                tagLines->append(line);
            // A tag seen twice adds to the same section. Its repeated numbers then fail the check
            // for each number appearing once.
            open = &sections[line];
            continue;
        }
        // Lines before the first tag and between "[EOL]" and the next tag belong to no section.
        if (!open)
            continue;
        // This check comes before the length test, because "[EOL]" is five characters long and
        // would otherwise be read as an entry.
        if (line == QLatin1String("[EOL]")) {
            open->closed = true;
            open = nullptr;
            continue;
        }
        // A five-character line is kept as an entry with an empty text, which the test at 1205
        // then reports.
        if (line.size() <= 4)
            continue;
        Entry entry;
        entry.line = line;
        const QString field = line.left(5);
        bool digits = true;
        for (QChar c : field)
            digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (digits)
            entry.number = field.toInt();
        entry.text = line.mid(6);
        open->entries.append(entry);
    }
    return sections;
}

QMap<QString, Section> InstalledSections(QStringList* tagLines = nullptr)
{
    return ReadSections(ReadInstalled(LanguageFileName()), tagLines);
}

QHash<qint32, QString> TextsOf(const Section& section)
{
    QHash<qint32, QString> texts;
    // The first entry of a number wins. All entries without a valid number share the key -1.
    for (const Entry& e : section.entries)
        if (!texts.contains(e.number))
            texts.insert(e.number, e.text);
    return texts;
}

QStringList Placeholders(const QString& text)
{
    // Matches printf-style conversions, with flags, width, precision and length. "%5.2lf" is one
    // match. "%%" also matches, so a literal percent sign counts as a placeholder that no used
    // text allows.
    static const QRegularExpression conversion(
        QStringLiteral("%[-+ #0]*[0-9]*(\\.[0-9]+)?(hh|h|ll|l|L|q|j|z|t)?[A-Za-z%]"));
    QStringList found;
    auto it = conversion.globalMatch(text);
    while (it.hasNext())
        found.append(it.next().captured());
    return found;
}

// The characters after single "&" signs.
QList<QChar> Accelerators(const QString& text)
{
    QList<QChar> keys;
    // The loop stops one character early, so a trailing "&" has nothing after it and is ignored.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('&'))
            continue;
        // "&&" shows a literal ampersand. Both characters are skipped, so "&Save && Close" gives
        // only 'S'.
        if (text.at(i + 1) == QLatin1Char('&')) {
            ++i;
            continue;
        }
        keys.append(text.at(i + 1));
    }
    return keys;
}

// Byte-level form of every installed text file: CR LF only, one byte per
// character, nothing that reads differently from what was written.
void ExpectLatin1WithCrLf(const QString& name)
{
    const QString path = InstalledFile(name);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    const QByteArray bytes = file.readAll();
    ASSERT_FALSE(bytes.isEmpty()) << name.toStdString();
    // The last line is also checked for its line end, since a missing one would make the split
    // below treat it the same as the other lines.
    EXPECT_TRUE(bytes.endsWith("\r\n")) << name.toStdString() << ": last line without line end";
    EXPECT_FALSE(bytes.startsWith("\xef\xbb\xbf")) << name.toStdString() << ": byte-order mark";

    // The final CR LF is dropped before splitting on LF, so the last piece is the last line
    // without its end, not an empty string.
    const QList<QByteArray> rawLines = bytes.chopped(bytes.endsWith("\r\n") ? 2 : 0).split('\n');
    QStringList expected;
    int lineNumber = 0;
    for (QByteArray raw : rawLines) {
        ++lineNumber;
        // Every piece but the last must keep the CR that stood before its LF.
        EXPECT_TRUE(raw.endsWith('\r') || lineNumber == rawLines.size())
            << name.toStdString() << " line " << lineNumber << " ends with a bare LF";
        if (raw.endsWith('\r'))
            raw.chop(1);
        for (char c : raw) {
            const auto b = static_cast<unsigned char>(c);
            // Control bytes (also CR alone and Ctrl+Z) and the C1 range, where
            // Windows-1252 puts its typographic quotes and dashes, are not text.
            EXPECT_FALSE(b < 0x20 || b == 0x7f || (b >= 0x80 && b < 0xa0))
                << name.toStdString() << " line " << lineNumber << " holds byte " << int(b);
        }
        // This is what the line means when each byte is read as one Latin-1 character.
        expected.append(QString::fromLatin1(raw));
    }
    // A line whose Latin-1 bytes happen to form UTF-8 would read as other characters.
    EXPECT_EQ(tw::TextFile::ReadLines(path), expected) << name.toStdString();
}

} // namespace

TEST(LanguageFile, InstalledFilesAreLatin1WithCrLf)
{
    EXPECT_EQ(LanguageFileName(), QStringLiteral("Tandemweavertrl.ini"));
    for (const QString& name :
         {LanguageFileName(), QStringLiteral("config.ini"), QStringLiteral("history.txt")})
        ExpectLatin1WithCrLf(name);
}

TEST(LanguageFile, HoldsEachLanguageOnceClosedByTheEndLine)
{
    QStringList tagLines;
    const QMap<QString, Section> sections = InstalledSections(&tagLines);
    QStringList expectedTags;
    for (const Language& language : kLanguages)
        expectedTags.append(language.tag);
    QStringList sortedTags = tagLines;
    sortedTags.sort();
    // Sorting and comparing catches a missing tag and a repeated one alike, since a repeated tag
    // line appears twice in tagLines.
    EXPECT_EQ(sortedTags, expectedTags) << "tag lines: " << tagLines.join(' ').toStdString();
    for (const Language& language : kLanguages) {
        ASSERT_TRUE(sections.contains(language.tag)) << language.tag.toStdString();
        // A missing section would read as an open default one and fail here as well.
        EXPECT_TRUE(sections.value(language.tag).closed)
            << language.tag.toStdString() << " is not closed by [EOL] before the next section";
    }
}

TEST(LanguageFile, EverySectionHoldsEachUsedNumberOnceInFiveDigits)
{
    QList<qint32> used;
    for (const UsedText& t : UsedTexts())
        used.append(t.number);
    std::sort(used.begin(), used.end());

    const QMap<QString, Section> sections = InstalledSections();
    for (const Language& language : kLanguages) {
        const std::string tag = language.tag.toStdString();
        QList<qint32> numbers;
        for (const Entry& e : sections.value(language.tag).entries) {
            // -1 marks a number field that is not five digits.
            EXPECT_GE(e.number, 0) << tag << ": number field is not five digits: " << e.line.toStdString();
            // A line of exactly five characters has no separator. The empty QChar then fails the
            // comparison.
            EXPECT_EQ(e.line.size() > 5 ? e.line.at(5) : QChar(), QLatin1Char(' '))
                << tag << ": separator is not a blank: " << e.line.toStdString();
            EXPECT_FALSE(e.text.isEmpty()) << tag << ": empty text: " << e.line.toStdString();
            EXPECT_FALSE(numbers.contains(e.number)) << tag << ": number twice: " << e.number;
            numbers.append(e.number);
        }
        std::sort(numbers.begin(), numbers.end());
        // Equal to the sorted used numbers: no text is missing, and the section holds no number
        // the program never looks up.
        EXPECT_EQ(numbers, used) << tag;
    }
}

TEST(LanguageFile, LanguageSelectionReadsEachLanguagesOwnName)
{
    // The selection dialog takes the second line after each tag line, from its
    // seventh character on, as the language's name.
    const QStringList lines = ReadInstalled(LanguageFileName());
    QSet<QString> names;
    for (const Language& language : kLanguages) {
        // The tag must stand alone on its line to be found.
        const qsizetype tagAt = lines.indexOf(language.tag);
        ASSERT_GE(tagAt, 0) << language.tag.toStdString();
        ASSERT_LT(tagAt + 2, lines.size());
        const QString nameLine = lines.at(tagAt + 2);
        // The name line must be text 2 itself, not just any line two below the tag.
        EXPECT_EQ(nameLine.left(5).toInt(), kLanguageName) << nameLine.toStdString();
        EXPECT_EQ(nameLine.mid(6), language.name) << language.tag.toStdString();
        EXPECT_GT(lines.at(tagAt + 1).size(), 4) << "first line of " << language.tag.toStdString()
                                                 << " is skipped by the table but read by the selection";
        names.insert(nameLine.mid(6));
    }
    // Two languages showing the same name could not be told apart in the selection.
    EXPECT_EQ(names.size(), kLanguages.size());
}

TEST(LanguageFile, FormatTextsHoldExactlyThePlaceholdersTheirUseNeeds)
{
    const QMap<QString, Section> sections = InstalledSections();
    for (const Language& language : kLanguages) {
        const QHash<qint32, QString> texts = TextsOf(sections.value(language.tag));
        for (const UsedText& used : UsedTexts()) {
            // A missing text reads as empty and passes here when no placeholders are needed. The
            // number check at 1210 catches it instead.
            const QString text = texts.value(used.number);
            EXPECT_EQ(Placeholders(text), used.placeholders)
                << language.tag.toStdString() << " text " << used.number << " (" << used.role
                << "): " << text.toStdString();
            // A lone "%" in a text that is only shown would show as it is, in one
            // that is formatted it would take an argument that is not there.
            EXPECT_EQ(text.count(QLatin1Char('%')), used.placeholders.size())
                << language.tag.toStdString() << " text " << used.number << ": " << text.toStdString();
        }
    }
}

TEST(LanguageFile, TextsAreSingleTrimmedLinesThatNameNoLanguageTag)
{
    // The system language is looked for as a "[nnnn]" anywhere in the file: a
    // text holding one would choose a section that does not exist.
    static const QRegularExpression tagLike(QStringLiteral("\\[[0-9]+\\]"));
    const QStringList lines = ReadInstalled(LanguageFileName());
    for (const QString& line : lines) {
        // The six tag lines themselves are the only lines allowed to match.
        const bool isTag = std::any_of(kLanguages.begin(), kLanguages.end(),
                                       [&](const Language& l) { return l.tag == line; });
        EXPECT_TRUE(isTag || !line.contains(tagLike)) << line.toStdString();
    }
    const QMap<QString, Section> sections = InstalledSections();
    for (const Language& language : kLanguages) {
        for (const Entry& e : sections.value(language.tag).entries) {
            // The program adds the blanks in front of menu items itself.
            EXPECT_EQ(e.text, e.text.trimmed()) << language.tag.toStdString() << ": " << e.line.toStdString();
            // A tab or a stray CR inside a text would appear in the control as it is.
            EXPECT_FALSE(e.text.contains(QLatin1Char('\t')) || e.text.contains(QLatin1Char('\r')))
                << e.line.toStdString();
        }
    }
}

TEST(LanguageFile, MenusAndDialogsHaveDistinctAccelerators)
{
    const QMap<QString, Section> sections = InstalledSections();
    for (const Language& language : kLanguages) {
        const QHash<qint32, QString> texts = TextsOf(sections.value(language.tag));
        for (const AcceleratorGroup& group : kAcceleratorGroups) {
            // Maps each accelerator, folded to lower case, to the text that took it first.
            QHash<QChar, qint32> taken;
            for (qint32 number : group.numbers) {
                const QString text = texts.value(number);
                const QList<QChar> keys = Accelerators(text);
                const std::string where = language.tag.toStdString() + " " + group.name + " text " +
                                          std::to_string(number) + ": " + text.toStdString();
                // A text with two accelerators fails even in a group where none is required.
                EXPECT_LE(keys.size(), 1) << where;
                if (group.required) {
                    EXPECT_EQ(keys.size(), 1) << where;
                }
                for (QChar key : keys) {
                    EXPECT_TRUE(key.isLetterOrNumber()) << where;
                    // Case is folded, so "S" in one text and "s" in another count as the same key.
                    const QChar folded = key.toLower();
                    EXPECT_FALSE(taken.contains(folded))
                        << where << " uses the key of text " << taken.value(folded);
                    // The start and stop captions share one button and never show together.
                    if (number != kStopCaption)
                        taken.insert(folded, number);
                }
            }
        }
    }
}

TEST(LanguageFile, OptionsCancelSaysCancelNotStop)
{
    const QMap<QString, Section> sections = InstalledSections();
    for (const Language& language : kLanguages) {
        const QHash<qint32, QString> texts = TextsOf(sections.value(language.tag));
        // The options dialog's cancel button must not read like the stop caption. It must read the
        // same as the other dialogs' Cancel.
        EXPECT_NE(texts.value(kOptionsCancel), texts.value(kStopCaption)) << language.tag.toStdString();
        EXPECT_EQ(texts.value(kOptionsCancel), texts.value(kDialogCancel)) << language.tag.toStdString();
        EXPECT_NE(texts.value(kStartCaption), texts.value(kStopCaption)) << language.tag.toStdString();
    }
}

TEST(LanguageFile, ServerNameMessageNamesEveryProtocolsPrefix)
{
    // The server dialog refuses any other beginning with this text alone.
    const QMap<QString, Section> sections = InstalledSections();
    for (const Language& language : kLanguages) {
        const QString text = TextsOf(sections.value(language.tag)).value(kServerPrefixMessage);
        for (const char* prefix : {" ftp://", " ftps://", " sftp://"})
            EXPECT_TRUE(text.contains(QLatin1String(prefix)))
                << language.tag.toStdString() << " lacks" << prefix << ": " << text.toStdString();
    }
}

TEST(LanguageFile, ServerExampleShowsAHostWithoutAPrefix)
{
    // The server field holds the host alone; the protocol list chooses the prefix.
    const QMap<QString, Section> sections = InstalledSections();
    for (const Language& language : kLanguages) {
        const QString text = TextsOf(sections.value(language.tag)).value(kServerExample);
        EXPECT_TRUE(text.contains(QLatin1String("ftp.example.com"))) << language.tag.toStdString();
        // A "://" in the example would suggest typing the prefix into the field that must hold
        // only the host.
        EXPECT_FALSE(text.contains(QLatin1String("://")))
            << language.tag.toStdString() << ": " << text.toStdString();
    }
}

TEST(LanguageFile, DefaultProjectNameIsAFileName)
{
    const QMap<QString, Section> sections = InstalledSections();
    for (const Language& language : kLanguages) {
        const QString name = TextsOf(sections.value(language.tag)).value(kProjectFileName);
        EXPECT_FALSE(name.isEmpty());
        // None of these characters may appear, so the default name can be saved as a file on any
        // of the usual file systems.
        for (QChar c : QStringLiteral("/\\:*?\"<>|"))
            EXPECT_FALSE(name.contains(c)) << language.tag.toStdString() << ": " << name.toStdString();
    }
}

TEST(ConfigTemplate, HoldsEveryKeyOnceFollowedByItsValueLine)
{
    const QStringList lines = ReadInstalled(QStringLiteral("config.ini"));
    for (const QString& key : kConfigKeys) {
        // A key listed twice would split reads and writes between its two value lines.
        EXPECT_EQ(lines.count(key), 1) << key.toStdString();
        const qsizetype at = lines.indexOf(key);
        ASSERT_GE(at, 0) << key.toStdString();
        // A key on the last line cannot be written, and a value line equal to a
        // key name would be taken for that key by every write.
        ASSERT_LT(at + 1, lines.size()) << key.toStdString() << " has no value line";
        EXPECT_FALSE(kConfigKeys.contains(lines.at(at + 1))) << key.toStdString();
    }
}

TEST(ConfigTemplate, ValuesOfAFreshInstallation)
{
    const QStringList lines = ReadInstalled(QStringLiteral("config.ini"));
    EXPECT_EQ(ValueOf(lines, "Product ID"), QStringLiteral("Tandemweaver"));
    // Both name folder levels of the per-user copy.
    for (const char* key : {"Product ID", "Version"}) {
        const QString value = ValueOf(lines, key);
        // Each value becomes a folder level, so ".", ".." or a path separator would lead outside
        // the intended folder.
        EXPECT_FALSE(value.isEmpty() || value == "." || value == ".." || value.contains('/') ||
                     value.contains('\\'))
            << key << ": " << value.toStdString();
    }
    // "[----]" marks a language that has not yet been chosen.
    EXPECT_EQ(ValueOf(lines, "Language"), QStringLiteral("[----]"));
    EXPECT_EQ(ValueOf(lines, "HistoryPath"), QStringLiteral("---"));
    // Ten option flags, each a single 0 or 1.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[01]{10}$")).match(ValueOf(lines, "Options")).hasMatch())
        << ValueOf(lines, "Options").toStdString();
    // No run at log-on until the user asks for it: nothing registers the starter yet.
    EXPECT_EQ(ValueOf(lines, "Options").mid(1, 1), QStringLiteral("0"));
    for (const char* key : {"NextSync", "SyncInterval"})
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]+$")).match(ValueOf(lines, key)).hasMatch())
            << key;
    for (const char* key : {"Folders1", "Folders2", "Exceptions"})
        EXPECT_EQ(ValueOf(lines, key), QString()) << key;
    EXPECT_EQ(ValueOf(lines, "Startup"), QStringLiteral("manually"));
    // A new installation keeps what a run replaces or deletes for a month.
    EXPECT_EQ(ValueOf(lines, "KeepVersions"), QStringLiteral("30"));
    EXPECT_TRUE(ValueOf(lines, "Homepage").startsWith(QStringLiteral("https://")));
}

TEST(ConfigTemplate, DialectListsLeadEachRegionalLanguageToItsTable)
{
    const QStringList lines = ReadInstalled(QStringLiteral("config.ini"));
    // The whole value must be one or more bracketed numbers, with nothing between or around them.
    static const QRegularExpression list(QStringLiteral("^(\\[[0-9]+\\])+$"));
    static const QRegularExpression id(QStringLiteral("\\[[0-9]+\\]"));
    // The order in which the program consults the lists.
    const QStringList order = {"[1031]", "[1033]", "[1036]", "[1034]", "[1043]", "[1046]"};
    QHash<QString, QString> owner;
    for (const QString& tag : order) {
        const QString value = ValueOf(lines, QStringLiteral("Dialects") + tag);
        EXPECT_TRUE(list.match(value).hasMatch()) << tag.toStdString() << ": " << value.toStdString();
        EXPECT_TRUE(value.contains(tag)) << tag.toStdString() << " is missing from its own list";
        auto it = id.globalMatch(value);
        while (it.hasNext()) {
            const QString each = it.next().captured();
            // Every language id may appear in only one list. This makes the order in which the
            // program consults the lists irrelevant.
            EXPECT_FALSE(owner.contains(each))
                << each.toStdString() << " is in the lists of " << owner.value(each).toStdString() << " and "
                << tag.toStdString();
            owner.insert(each, tag);
        }
    }

    // System language (hexadecimal, as the system reports it) and the table it gets.
    const struct
    {
        const char* hex;
        const char* tag;
    } cases[] = {
        {"0407", "[1031]"}, {"0807", "[1031]"}, {"0c07", "[1031]"}, {"0409", "[1033]"}, {"0809", "[1033]"},
        {"0c09", "[1033]"}, {"1009", "[1033]"}, {"4009", "[1033]"}, {"040a", "[1034]"}, {"080a", "[1034]"},
        {"0c0a", "[1034]"}, {"2c0a", "[1034]"}, {"540a", "[1034]"}, {"040c", "[1036]"}, {"080c", "[1036]"},
        {"0c0c", "[1036]"}, {"100c", "[1036]"}, {"0413", "[1043]"}, {"0813", "[1043]"}, {"0416", "[1046]"},
        {"0816", "[1046]"}, {"0410", "[1040]"},
    };
    for (const auto& c : cases) {
        // The hex id becomes a decimal tag, as in "0807" to 2055, giving "[2055]". A list that
        // holds it replaces it with the list's own tag. An id that no list holds, such as "0410",
        // gives "[1040]" and keeps its own tag, which counts as English elsewhere.
        QString candidate = QStringLiteral("[%1]").arg(QString::fromLatin1(c.hex).toInt(nullptr, 16));
        for (const QString& tag : order)
            if (ValueOf(lines, QStringLiteral("Dialects") + tag).contains(candidate))
                candidate = tag;
        EXPECT_EQ(candidate, QString::fromLatin1(c.tag)) << c.hex;
    }
}

TEST(HistoryTemplate, IsTheHeaderAlone)
{
    const QString path = InstalledFile(QStringLiteral("history.txt"));
    // The template must match the header byte for byte, with no run and no extra line end.
    EXPECT_EQ(
        twtest::TestEnvironment::readFile(path),
        QByteArray("Quillbrix Tandemweaver History File\r\n===================================\r\n\r\n"));
}
