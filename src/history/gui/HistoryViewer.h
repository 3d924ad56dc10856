#pragma once

#include <QString>

namespace tw {

struct CommandUi;

// The history as the viewer shows it: the newest limit bytes at most, line by
// line as the history's writer wrote them, with control characters made
// visible and very long lines cut, so that no file can make the window crawl.
struct HistoryView
{
    QString text;
    bool cut = false; // the file was longer: only its newest part is in text
    QString error;    // why the file could not be read; text is then empty
};

// More than the history ever holds once it is trimmed, and little enough for
// a text view to lay out at once.
constexpr qint64 HistoryViewLimit = qint64(4) << 20;

HistoryView ReadHistoryForView(const QString& path, qint64 limit = HistoryViewLimit);

// Shows the history file at path in a read-only viewer of the program's own
// (not modal), with a note of why the desktop could not open it (why). When
// the file cannot be read, the user is told so and offered its path instead.
void ShowHistoryViewer(const CommandUi& ui, const QString& path, const QString& why);

} // namespace tw
