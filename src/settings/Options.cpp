#include "settings/Options.h"

#include "platform/TextFile.h"
#include "settings/PowerClass.h"

namespace tw {

int DeletionLimit(const QString& stored)
{
    bool ok = false;
    const int value = stored.trimmed().toInt(&ok);
    return ok && value >= 1 && value <= 100 ? value : DefaultDeletionLimit;
}

bool WatchChangesOn(const QString& stored)
{
    return stored.trimmed() == QLatin1String("1");
}

bool IsOptionOn(const QString& options, int position)
{
    if (position < 0 || position >= options.size())
        return false;
    const QChar flag = options.at(position);
    // The first four flags were written by check boxes that treat anything
    // but "0" as ticked; the later ones were only ever "1" when on.
    if (position <= OptNoAnimation)
        return flag != QLatin1Char('0');
    return flag == QLatin1Char('1');
}

QString WithOption(const QString& options, int position, bool on)
{
    QString result = options;
    if (result.size() < OptionCount)
        result += QString(OptionCount - result.size(), QLatin1Char('0'));
    if (position >= 0 && position < result.size())
        result[position] = on ? QLatin1Char('1') : QLatin1Char('0');
    return result;
}

int TransferLimit(const QString& options)
{
    if (OptTransfers >= options.size())
        return DefaultTransfers;
    const QChar digit = options.at(OptTransfers);
    if (digit < QLatin1Char('1') || digit > QLatin1Char('9'))
        return DefaultTransfers;
    return digit.digitValue();
}

QString WithTransferLimit(const QString& options, int transfers)
{
    QString result = WithOption(options, OptTransfers, false);
    result[OptTransfers] = QChar(u'0' + qBound(1, transfers, 9));
    return result;
}

void StoreSetting(PowerClass& config, const QString& key, const QString& value)
{
    // Rewriting a value that is there says at once whether this configuration
    // may be written at all (the program folder's template may not).
    config.WriteSetting(QStringLiteral("Options"), config.ReadSetting(QStringLiteral("Options")));
    const QString path = config.ConfigPath.isEmpty()
                             ? PowerClass::GetProgramFolder() + QStringLiteral("/config.ini")
                             : config.ConfigPath;
    const QStringList lines = TextFile::ReadLines(path);
    if (lines.contains(key)) {
        config.WriteSetting(key, value);
        return;
    }
    TextFile::WriteLines(path, lines + QStringList{key, value});
}

} // namespace tw
