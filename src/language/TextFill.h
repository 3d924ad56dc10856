#pragma once

#include <QString>
#include <QStringList>

namespace tw {

// A text of the language file with its "%s" places filled in order, in one
// scan: a value that itself holds "%s" (a file name may) stays as it is.
// "%%" stands for a percent sign; a place without a value is left empty.
QString FillText(const QString& format, const QStringList& values);

} // namespace tw
