#pragma once

#include <QString>
#include <QStringList>

namespace tw {

// A text of the language file with its "%s" places filled in order, in one
// scan: a value that itself holds "%s" (a file name may) stays as it is.
// "%%" stands for a percent sign; a place without a value is left empty.
QString FillText(const QString& format, const QStringList& values);

// A numbered text with one printf-style placeholder (%d, %i, %u or %s): the
// first placeholder becomes value and "%%" becomes "%". Other "%" sequences are
// left as they stand, so a translated text can never misread its arguments.
QString FormatText(const QString& format, const QString& value);
QString FormatText(const QString& format, qint64 value);

} // namespace tw
