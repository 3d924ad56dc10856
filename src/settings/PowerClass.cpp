#include "settings/PowerClass.h"

#include "platform/FileError.h"
#include "platform/ProgramFolder.h"
#include "platform/Registry.h"
#include "platform/TextFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace tw {

namespace {

const QString ConfigFileName = QStringLiteral("config.ini");

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Creates folder and every missing folder above it. Missing levels down to
// stopAt (a folder above or equal to folder, or empty for none) get privateMode,
// the levels below it the usual mode less the umask. Returns the system's
// reason when a level cannot be had, an empty text when all exist.
QString makeFolders(const QString& folder, const QString& stopAt, mode_t privateMode)
{
    QStringList missing;
    QString level = QDir::cleanPath(folder);
    while (!level.isEmpty() && level != QLatin1String("/")) {
        struct stat st = {};
        if (::stat(QFile::encodeName(level).constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return QStringLiteral("\"%1\" is not a folder").arg(level);
            break;
        }
        if (errno != ENOENT)
            return QStringLiteral("\"%1\": %2").arg(level, systemError(errno));
        missing.prepend(level);
        level = QFileInfo(level).path();
    }
    const QString privateTop = stopAt.isEmpty() ? QString() : QDir::cleanPath(stopAt);
    for (const QString& create : missing) {
        const QByteArray native = QFile::encodeName(create);
        const bool privateLevel = !privateTop.isEmpty() &&
                                  (privateTop == create || privateTop.startsWith(create + QLatin1Char('/')));
        if (::mkdir(native.constData(), privateLevel ? privateMode : 0777) != 0) {
            // Another process may have made it meanwhile; then it is not ours to change.
            if (errno == EEXIST)
                continue;
            return QStringLiteral("\"%1\" cannot be created: %2").arg(create, systemError(errno));
        }
        // mkdir's mode passes the umask; the private levels must not depend on it.
        if (privateLevel)
            ::chmod(native.constData(), privateMode);
    }
    return QString();
}

bool fileExists(const QString& path)
{
    return QFileInfo::exists(path);
}

// Copies source to target through the one safe writer; the copy takes the
// source's modification time and is the user's alone, as it may come to hold
// folder lists and log-in names. Returns the reason when it fails (nothing is
// left behind then), an empty text when it worked.
QString copyWhole(const QString& source, const QString& target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return in.errorString();
    const QByteArray content = in.readAll();
    if (in.error() != QFileDevice::NoError)
        return in.errorString();
    try {
        TextFile::WriteBytes(
            target, content,
            {.modifiedMSecs = in.fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch(),
             .newFileMode = 0600});
    } catch (const FileError& error) {
        return error.reason();
    }
    return QString();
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
    if (!m_templateOnly.isEmpty() && path == GetProgramFolder() + QLatin1Char('/') + ConfigFileName)
        throw FileError(
            FileError::Kind::Write, path,
            QStringLiteral("the settings are not saved into the program's shared template because ") +
                m_templateOnly);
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
    m_templateOnly.clear();
    // Whatever keeps us on the template, the template is shared by every user
    // of the program; one user's settings must never end up in it.
    QString why = QStringLiteral("the configuration folder is not known");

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
            why.clear();
        }
        if (haveTemplate && !(isFolderName(productId) && isFolderName(version)))
            why = QStringLiteral("the template names no usable product and version");
        if (haveTemplate && isFolderName(productId) && isFolderName(version)) {
            const QString versionFolder =
                appData + QStringLiteral("/Qbrix/") + productId + QLatin1Char('/') + version;
            const QString userPath = versionFolder + QLatin1Char('/') + ConfigFileName;
            // A missing config home is made private to its user, as the
            // desktop's own programs make it.
            why = makeFolders(versionFolder, appData, 0700);
            if (why.isEmpty() && !fileExists(userPath))
                why = copyWhole(templatePath, userPath);
            if (why.isEmpty())
                ConfigPath = userPath;
            else
                why = QStringLiteral("the copy \"%1\" cannot be made: %2").arg(userPath, why);
        }
    }
    if (ConfigPath == templatePath && !why.isEmpty())
        m_templateOnly = why;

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
