#pragma once

#include "platform/FileOperations.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace tw {

// Seconds since 1970 UTC for a UTC calendar date and time; nothing when a field
// is out of range (month 13, day 32, 25 o'clock, a year before 1900, ...).
std::optional<qint64> UtcSecondsFromCalendar(int year, int month, int day, int hour, int minute, int second);

// The time value of a UTC instant as the copy decision sees it: the instant
// itself, as for a local file, so a remote time and a local file time of the
// same instant are the same value (also in the hour that repeats in autumn).
// 0 for an instant the local calendar cannot show (before 1900).
TimeValue TimeValueFromUtcSeconds(qint64 utcSeconds);

// "YYYYMMDDHHMMSS" with optional ".fraction" (MLSD/MLST "modify", MDTM replies),
// read as UTC; the fraction is dropped.
std::optional<qint64> ParseFtpTimeText(QByteArrayView text);

// The argument MFMT wants: "YYYYMMDDHHMMSS" in UTC.
QByteArray FtpTimeText(qint64 utcSeconds);

} // namespace tw
