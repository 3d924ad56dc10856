/*
 * Gives each count the grammatical form its section tag's language uses. From the forms of up to
 * 30 counts it builds the index of the numbered text variant that fits them.
 */
#include "language/CountForms.h"

namespace tw {

CountForm CountFormOf(const QString& sectionTag, qint64 count)
{
    // French and Brazilian Portuguese say "0 fichier", "0 arquivo".
    const bool zeroIsOne = sectionTag == QLatin1String("[1036]") || sectionTag == QLatin1String("[1046]");
    if (count == 1 || (zeroIsOne && count == 0))
        return CountForm::One;
    return CountForm::Other;
}

qint32 CountTextNumber(const QString& sectionTag, const QList<qint32>& numbers,
                       const QList<qint64>& counts)
{
    if (numbers.isEmpty())
        return 0;
    qsizetype index = 0;
    // Each count in the one form sets its bit, and counts beyond the thirtieth are ignored. Counts
    // {1, 5} give index 1, {5, 1} index 2 and {1, 1} index 3.
    for (qsizetype k = 0; k < counts.size() && k < 30; ++k)
        if (CountFormOf(sectionTag, counts.at(k)) == CountForm::One)
            index |= qsizetype(1) << k;
    const qint32 chosen = numbers.value(index);
    // value() yields 0 past the end of the list, so a short list falls back to the first number,
    // as does an explicit 0 entry.
    return chosen != 0 ? chosen : numbers.first();
}

} // namespace tw
