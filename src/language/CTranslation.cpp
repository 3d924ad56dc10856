#include "language/CTranslation.h"

#include "language/CountForms.h"
#include "language/TextFill.h"

#include "platform/FileError.h"
#include "platform/Registry.h"
#include "platform/TextFile.h"

namespace tw {

namespace {

constexpr qint32 EndMarkerNumber = 99999;
const QString EndMarkerText = QStringLiteral("---");
const QString SystemDefaultTag = QStringLiteral("[----]");
const QString FallbackTag = QStringLiteral("[1033]");
const QString SectionEnd = QStringLiteral("[EOL]");
// "%s byte": a size of one byte (and in French of none).
constexpr qint32 OneByteText = 1071;

// Each list names the language identifiers served by one table. Later lists
// override earlier ones, so this order decides between overlapping lists.
const char* const DialectTables[] = {"1031", "1033", "1036", "1034", "1043", "1046"};

} // namespace

CTranslation::CTranslation(Registry* registry) : m_config(registry) {}

void CTranslation::LoadLanguage()
{
    m_config.LocateConfiguration();

    const QString productId = m_config.ReadSetting(QStringLiteral("Product ID"));
    const QString languageFile =
        PowerClass::GetProgramFolder() + QLatin1Char('/') + productId + QStringLiteral("trl.ini");
    // The product identifier names a file inside the program folder and nothing else.
    if (productId.contains(QLatin1Char('/')) || productId.contains(QChar(u'\0')))
        throw FileError(FileError::Kind::Open, languageFile,
                        QStringLiteral("the product identifier is not a plain file name"));

    QString tag = m_config.ReadSetting(QStringLiteral("Language"));
    if (tag == SystemDefaultTag) {
        m_config.RegistryKey = LanguageKey;
        const QString systemId = m_config.ReadRegistryString(2, QStringLiteral("Default"));
        QString candidate = QStringLiteral("[%1]").arg(PowerClass::HexToNumber(systemId));
        for (const char* table : DialectTables) {
            const QString tableTag = QStringLiteral("[%1]").arg(QLatin1String(table));
            const QString dialects = m_config.ReadSetting(QStringLiteral("Dialects") + tableTag);
            if (dialects.contains(candidate))
                candidate = tableTag;
        }
        tag = PowerClass::FileContainsText(languageFile, candidate) ? candidate : FallbackTag;
    }

    const QStringList lines = TextFile::ReadLines(languageFile);
    QVector<TextEntry> entries;
    qsizetype i = lines.indexOf(tag);
    if (i >= 0) {
        for (++i; i < lines.size() && lines[i] != SectionEnd; ++i) {
            const QString& line = lines[i];
            // Short lines are spacing, not entries.
            if (line.size() <= 4)
                continue;
            entries.append(TextEntry{PowerClass::DecimalToNumber(line.left(5)), line.mid(6)});
        }
    }
    entries.append(TextEntry{EndMarkerNumber, EndMarkerText});

    // The first entry of a number wins, and an entry 99999 ends every lookup, so
    // only what stands before the first 99999 can be found.
    QHash<qint32, qsizetype> firstIndex;
    for (qsizetype n = 0; n < entries.size(); ++n) {
        if (!firstIndex.contains(entries[n].number))
            firstIndex.insert(entries[n].number, n);
        if (entries[n].number == EndMarkerNumber)
            break;
    }

    m_entries = std::move(entries);
    m_firstIndex = std::move(firstIndex);
    m_tag = tag;
}

QLocale CTranslation::LocaleOf(const QString& sectionTag)
{
    static const struct
    {
        const char* tag;
        QLocale::Language language;
        QLocale::Territory territory;
    } locales[] = {
        {"[1031]", QLocale::German, QLocale::Germany},    {"[1033]", QLocale::English, QLocale::UnitedStates},
        {"[1034]", QLocale::Spanish, QLocale::Spain},     {"[1036]", QLocale::French, QLocale::France},
        {"[1043]", QLocale::Dutch, QLocale::Netherlands}, {"[1046]", QLocale::Portuguese, QLocale::Brazil},
    };
    for (const auto& l : locales)
        if (sectionTag == QLatin1String(l.tag))
            return QLocale(l.language, l.territory);
    return QLocale(QLocale::English, QLocale::UnitedStates);
}

QString CTranslation::GetText(qint32 number) const
{
    auto found = m_firstIndex.constFind(number);
    if (found == m_firstIndex.constEnd())
        found = m_firstIndex.constFind(EndMarkerNumber);
    if (found == m_firstIndex.constEnd())
        return EndMarkerText;
    return m_entries.at(found.value()).text;
}

QString CTranslation::GetCountText(const QList<qint32>& numbers,
                                   const QList<qint64>& counts) const
{
    return GetText(CountTextNumber(m_tag, numbers, counts));
}

QString CTranslation::DataSizeText(qint64 bytes, QLocale::DataSizeFormats format) const
{
    // The one form never reaches a count where Qt would change the unit.
    if (CountFormOf(m_tag, bytes) == CountForm::One)
        return FillText(GetText(OneByteText), {Locale().toString(bytes)});
    return Locale().formattedDataSize(bytes, 1, format);
}

} // namespace tw
