#pragma once

#include <QString>

namespace tw {

// The digit-string reading of the schedule values (every character is a
// decimal place, anything but 0-9 counts as 0 in its place, "" is 0, so "-1"
// reads as 1), but saturating at the largest 32-bit value instead of wrapping:
// a long text never turns into a negative or a small interval.
qint32 BoundedDecimal(const QString& text);

// minutes + 60 * (hours + 24 * days) from the three interval edits, bounded to
// the 32-bit range.
qint32 IntervalMinutes(const QString& days, const QString& hours, const QString& minutes);

// A numbered text with one printf-style placeholder (%d, %i, %u or %s): the
// first placeholder becomes value and "%%" becomes "%". Other "%" sequences are
// left as they stand, so a translated text can never misread its arguments.
QString FormatText(const QString& format, const QString& value);
QString FormatText(const QString& format, qint64 value);

} // namespace tw
