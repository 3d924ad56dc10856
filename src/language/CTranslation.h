#pragma once

#include "settings/PowerClass.h"

#include <QHash>
#include <QList>
#include <QLocale>
#include <QString>
#include <QVector>

namespace tw {

// A window's table of numbered texts, read from the language file
// "<Product ID>trl.ini" in the program folder.
class CTranslation
{
public:
    struct TextEntry
    {
        qint32 number = 0;
        QString text;
    };

    explicit CTranslation(Registry* registry = nullptr);

    // Chooses the section (the stored "Language" or the system's language
    // through the dialect lists, "[1033]" otherwise) and builds the table.
    // Throws FileError when the configuration or the language file cannot be read.
    void LoadLanguage();

    // The text of number; the end marker's text ("---") for a number the table
    // lacks. The first entry of a number wins; an entry 99999 ends every lookup.
    QString GetText(qint32 number) const;

    // The variant of a text that fits its counts in this language, e.g.
    // GetCountText({905, 1062}, {failures}) for "%d files" and "%d file";
    // see CountTextNumber for the order of the variants.
    QString GetCountText(const QList<qint32>& numbers, const QList<qint64>& counts) const;

    // A size as Qt's locale writes it ("1,5 kB"), but a single byte in the
    // one form: Qt writes "1 bytes" whatever the count.
    QString DataSizeText(qint64 bytes, QLocale::DataSizeFormats format = QLocale::DataSizeIecFormat) const;

    // The section tag the last LoadLanguage used, e.g. "[1033]".
    const QString& SectionTag() const { return m_tag; }

    // The locale of a section's language ("[1031]" is German, ...): numbers
    // shown in its texts are written the way its readers write them, and
    // Qt's own texts are taken in it. English for a tag of no known language.
    static QLocale LocaleOf(const QString& sectionTag);
    QLocale Locale() const { return LocaleOf(m_tag); }

    // Exposed so tests and the language dialog can work on a given file.
    PowerClass& Config() { return m_config; }

private:
    PowerClass m_config;
    QVector<TextEntry> m_entries; // file order, ending with the end marker
    QHash<qint32, qsizetype> m_firstIndex;
    QString m_tag;
};

} // namespace tw
