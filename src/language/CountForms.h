#pragma once

#include <QList>
#include <QString>

namespace tw {

// How a language writes the noun after a count: "1 file" takes the one form,
// "2 files" the other. The six languages of the language file have these two
// forms only.
enum class CountForm { One, Other };

// The form of count in the language of a section tag ("[1036]" is French).
// French and Portuguese (Brazil) write 0 and 1 with the one form; German,
// English, Spanish and Dutch 1 alone; a tag of no known language follows
// English.
CountForm CountFormOf(const QString& sectionTag, qint64 count);

// Which of a text's numbered variants fits its counts. numbers holds one text
// number per combination of forms: the variant at index i is for the counts
// whose one forms are the set bits of i (bit k for counts[k]), so index 0,
// the text with every count in the other form, comes first. A combination
// without a variant of its own (the list is short, or its number is 0) takes
// the first text.
qint32 CountTextNumber(const QString& sectionTag, const QList<qint32>& numbers,
                       const QList<qint64>& counts);

} // namespace tw
