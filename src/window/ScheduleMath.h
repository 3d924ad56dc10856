#pragma once

#include "language/TextFill.h"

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

} // namespace tw
