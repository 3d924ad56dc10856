#include "settings/PowerClass.h"

#include "platform/FileError.h"
#include "platform/ProgramFolder.h"
#include "platform/Registry.h"
#include "platform/TextFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>

namespace tw {

namespace {

const QString ConfigFileName = QStringLiteral("config.ini");

// False only when the folder was missing and could be created (the probe folder
// is removed again at once); true when it exists or cannot be created.
bool folderExists(const QString& folder)
{
    if (QFileInfo::exists(folder))
        return true;
    QDir dir;
    if (!dir.mkdir(folder))
        return true;
    dir.rmdir(folder);
    return false;
}

void ensureFolder(const QString& folder)
{
    // A folder that cannot be created is not reported; the missing copy leads
    // back to the template later.
    if (!folderExists(folder))
        QDir().mkdir(folder);
}

bool fileExists(const QString& path)
{
    return QFileInfo::exists(path);
}

// Copies source to target through a temporary file beside target, which takes
// the source's modification time before it is renamed into place; a failed copy
// leaves neither a half file nor the temporary behind.
bool copyWhole(const QString& source, const QString& target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QFileInfo targetInfo(target);
    QTemporaryFile out(targetInfo.absolutePath() + QStringLiteral("/.") + targetInfo.fileName() +
                       QStringLiteral(".XXXXXX"));
    out.setAutoRemove(true);
    if (!out.open())
        return false;
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(1 << 16);
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError)
            return false;
        if (out.write(chunk) != chunk.size())
            return false;
    }
    if (in.error() != QFileDevice::NoError || !out.flush())
        return false;
    if (::fsync(out.handle()) != 0)
        return false;
    out.setFileTime(in.fileTime(QFileDevice::FileModificationTime), QFileDevice::FileModificationTime);
    out.close();
    if (std::rename(QFile::encodeName(out.fileName()).constData(), QFile::encodeName(target).constData()) !=
        0)
        return false;
    out.setAutoRemove(false);
    return true;
}

// A value that is to become one folder level below the config home must stay
// exactly one level: no separators, no "." or "..", not empty.
bool isFolderName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0'));
}

} // namespace

PowerClass::PowerClass(Registry* registry) : m_registry(registry ? registry : &DesktopRegistry::Instance()) {}

QString PowerClass::effectivePath() const
{
    if (!ConfigPath.isEmpty())
        return ConfigPath;
    return GetProgramFolder() + QLatin1Char('/') + ConfigFileName;
}

QString PowerClass::ReadSetting(const QString& key) const
{
    const QStringList lines = TextFile::ReadLines(effectivePath());
    QString result;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i] != key)
            continue;
        // The value line is consumed here and never tested as a key.
        ++i;
        result = i < lines.size() ? lines[i] : QString();
    }
    return result;
}

void PowerClass::WriteSetting(const QString& key, const QString& value)
{
    const QString path = effectivePath();
    const QStringList lines = TextFile::ReadLines(path);
    // Every line is tested as it stood in the file, value lines included, so
    // every occurrence of the key gets the value, and a value that equals the
    // key cannot set off a chain of replacements down the file.
    QStringList written = lines;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i] != key)
            continue;
        if (i + 1 >= lines.size())
            throw FileError(FileError::Kind::InvalidArgument, path,
                            QStringLiteral("a setting name stands on the last line without a value line"));
        written[i + 1] = value;
    }
    TextFile::WriteLines(path, written);
}

QString PowerClass::GetProgramFolder()
{
    return ProgramFolder();
}

QString PowerClass::LocateConfiguration()
{
    const QString templatePath = GetProgramFolder() + QLatin1Char('/') + ConfigFileName;
    ConfigPath = templatePath;

    // Only an absolute folder will do: a relative one, or one of the fixed
    // answers for a missing key or a non-string value, would put the copy
    // wherever the program happens to run.
    const QString appData = ReadRegistryString(0, QStringLiteral("AppData"));
    if (appData.startsWith(QLatin1Char('/'))) {
        QString productId;
        QString version;
        bool haveTemplate = true;
        try {
            productId = ReadSetting(QStringLiteral("Product ID"));
            version = ReadSetting(QStringLiteral("Version"));
        } catch (const FileError&) {
            // No readable template: stay on its path, so the first read by the
            // caller reports the missing file.
            haveTemplate = false;
        }
        if (haveTemplate && isFolderName(productId) && isFolderName(version)) {
            const QString qbrix = appData + QStringLiteral("/Qbrix");
            const QString product = qbrix + QLatin1Char('/') + productId;
            const QString versionFolder = product + QLatin1Char('/') + version;
            ensureFolder(qbrix);
            ensureFolder(product);
            ensureFolder(versionFolder);

            ConfigPath = versionFolder + QLatin1Char('/') + ConfigFileName;
            if (!fileExists(ConfigPath)) {
                ensureFolder(versionFolder);
                if (fileExists(templatePath))
                    copyWhole(templatePath, ConfigPath);
            }
            if (!fileExists(ConfigPath))
                ConfigPath = templatePath;
        }
    }

    ConfigFolder = ConfigPath.left(ConfigPath.size() - (ConfigFileName.size() + 1));
    return ConfigPath;
}

QString PowerClass::ReadRegistryString(int kind, const QString& name)
{
    RegistryRoot root = RegistryRoot::CurrentUser;
    QString key;
    switch (kind) {
    case 0:
        key = ShellFoldersKey;
        break;
    case 1:
        key = RegistryKey;
        break;
    case 2:
        root = RegistryRoot::LocalMachine;
        key = RegistryKey;
        break;
    default:
        break;
    }
    if (key.isEmpty())
        return QStringLiteral("Registry key was not found :-( ");

    const RegistryValue value = m_registry->Read(root, key, name);
    if (!value.keyExists || !value.valueExists || value.text.isEmpty())
        return QString();
    if (!value.isString)
        return QStringLiteral("No REG_SZ");
    const qsizetype zero = value.text.indexOf(QChar(u'\0'));
    return zero < 0 ? value.text : value.text.left(zero);
}

void PowerClass::WriteRegistryString(const QString& name, const QString& text)
{
    m_registry->WriteString(RegistryRoot::CurrentUser, RegistryKey, name, text);
}

void PowerClass::DeleteRegistryValue(int kind, const QString& name)
{
    if (kind == 0)
        m_registry->Delete(RegistryRoot::LocalMachine, RegistryKey, name);
    else if (kind == 1)
        m_registry->Delete(RegistryRoot::CurrentUser, RegistryKey, name);
}

namespace {
// Unsigned arithmetic gives the 32-bit wrap without overflow.
qint32 placeValueSum(const QString& text, quint32 base)
{
    quint32 sum = 0;
    quint32 place = 1;
    for (qsizetype i = text.size() - 1; i >= 0; --i) {
        const char16_t c = text[i].unicode();
        quint32 digit = base;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        if (digit < base)
            sum += digit * place;
        place *= base;
    }
    return static_cast<qint32>(sum);
}
} // namespace

qint32 PowerClass::DecimalToNumber(const QString& text)
{
    return placeValueSum(text, 10);
}

qint32 PowerClass::HexToNumber(const QString& text)
{
    return placeValueSum(text, 16);
}

bool PowerClass::FileContainsText(const QString& path, const QString& text)
{
    const QStringList lines = TextFile::ReadLines(path);
    for (const QString& line : lines)
        if (line.contains(text))
            return true;
    return false;
}

} // namespace tw
