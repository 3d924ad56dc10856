/*
 * Fills the placeholders of language-file texts in one left-to-right pass, so text already
 * inserted is never scanned again. FillText uses up its values in order, one for each "%s".
 * FormatText puts its single value at the first %d, %i, %u or %s.
 */
#include "language/TextFill.h"

namespace tw {

QString FillText(const QString& format, const QStringList& values)
{
    QString result;
    result.reserve(format.size());
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        // A "%" that ends the text has no kind and is copied as it stands.
        if (format.at(i) == QLatin1Char('%') && i + 1 < format.size()) {
            const QChar kind = format.at(i + 1);
            if (kind == QLatin1Char('s')) {
                // value() gives an empty string once the values run out: "%s of %s" with the one
                // value "x" becomes "x of ".
                result += values.value(next++);
                ++i;
                continue;
            }
            if (kind == QLatin1Char('%')) {
                result += QLatin1Char('%');
                ++i;
                continue;
            }
        }
        result += format.at(i);
    }
    return result;
}

QString FormatText(const QString& format, const QString& value)
{
    QString out;
    out.reserve(format.size() + value.size());
    bool placed = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == QLatin1Char('%') && i + 1 < format.size()) {
            const QChar next = format.at(i + 1);
            if (next == QLatin1Char('%')) {
                out += QLatin1Char('%');
                ++i;
                continue;
            }
            // Only the first placeholder takes the value and later ones stay literal: "%d of %d"
            // with 3 gives "3 of %d", and "%x" is copied as is.
            if (!placed && (next == QLatin1Char('d') || next == QLatin1Char('i') ||
                            next == QLatin1Char('u') || next == QLatin1Char('s'))) {
                out += value;
                placed = true;
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

QString FormatText(const QString& format, qint64 value)
{
    return FormatText(format, QString::number(value));
}

} // namespace tw
