#include "platform/Registry.h"

#include "platform/FileError.h"
#include "platform/TextFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <optional>

namespace tw {

// Store file form: one value per line, four fields separated by tabs:
//   key path <TAB> value name <TAB> type <TAB> data
// The type is "REG_SZ" for strings; any other type word is a value of another
// kind, kept and read back as such. Inside a field a backslash, a tab, a line
// break and every other control character are escaped ("\\", "\t", "\n", "\r",
// "\xHH"), so a field never holds a raw separator or line end. Lines that do not
// have this form (headings, damaged lines) are skipped when reading and dropped
// on the next write of that file.

namespace {

const QString StringType = QStringLiteral("REG_SZ");
const QString StoreHeading = QStringLiteral("# Quillbrix Tandemweaver registry store");

struct StoredValue
{
    QString key;
    QString name;
    QString type;
    QString data;
};

bool sameKey(const QString& a, const QString& b)
{
    // Registry key paths and value names compare without regard to case.
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QString escapeField(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'\\':
            out += QStringLiteral("\\\\");
            break;
        case u'\t':
            out += QStringLiteral("\\t");
            break;
        case u'\n':
            out += QStringLiteral("\\n");
            break;
        case u'\r':
            out += QStringLiteral("\\r");
            break;
        default:
            // 0x1A would end the file for the reader; the others are kept
            // printable so the file stays readable in any editor.
            if (u < 0x20 || u == 0x7F)
                out += QStringLiteral("\\x%1").arg(static_cast<int>(u), 2, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out;
}

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

std::optional<QString> unescapeField(QStringView field)
{
    QString out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const QChar c = field[i];
        if (c != QLatin1Char('\\')) {
            out += c;
            continue;
        }
        if (++i >= field.size())
            return std::nullopt;
        switch (field[i].unicode()) {
        case u'\\':
            out += QLatin1Char('\\');
            break;
        case u't':
            out += QLatin1Char('\t');
            break;
        case u'n':
            out += QLatin1Char('\n');
            break;
        case u'r':
            out += QLatin1Char('\r');
            break;
        case u'x': {
            if (i + 2 >= field.size())
                return std::nullopt;
            const int hi = hexValue(field[i + 1]);
            const int lo = hexValue(field[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            out += QChar(static_cast<char16_t>(hi * 16 + lo));
            i += 2;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return out;
}

std::optional<StoredValue> parseLine(const QString& line)
{
    const QList<QStringView> fields = QStringView(line).split(QLatin1Char('\t'));
    if (fields.size() != 4)
        return std::nullopt;
    StoredValue v;
    std::optional<QString> parts[4];
    for (int i = 0; i < 4; ++i) {
        parts[i] = unescapeField(fields[i]);
        if (!parts[i])
            return std::nullopt;
    }
    v.key = *parts[0];
    v.name = *parts[1];
    v.type = *parts[2];
    v.data = *parts[3];
    if (v.type.isEmpty())
        return std::nullopt;
    return v;
}

QString formatLine(const StoredValue& v)
{
    return escapeField(v.key) + QLatin1Char('\t') + escapeField(v.name) + QLatin1Char('\t') +
           escapeField(v.type) + QLatin1Char('\t') + escapeField(v.data);
}

QString storeFile(RegistryRoot root)
{
    if (root == RegistryRoot::CurrentUser) {
        const QString moved = qEnvironmentVariable("TW_USER_REGISTRY");
        if (!moved.isEmpty())
            return moved;
        return DesktopRegistry::ConfigHome() + QStringLiteral("/Qbrix/registry.txt");
    }
    const QString moved = qEnvironmentVariable("TW_MACHINE_REGISTRY");
    if (!moved.isEmpty())
        return moved;
    return QStringLiteral("/etc/xdg/Qbrix/registry.txt");
}

// All values of one root. A file that does not exist is an empty store; a file
// that exists but cannot be read gives nothing, so a write never replaces a
// store it could not read.
std::optional<QList<StoredValue>> loadStore(RegistryRoot root)
{
    const QString path = storeFile(root);
    QList<StoredValue> values;
    if (!QFileInfo::exists(path))
        return values;
    QStringList lines;
    try {
        lines = TextFile::ReadLines(path);
    } catch (const FileError&) {
        return std::nullopt;
    }
    for (const QString& line : lines) {
        if (std::optional<StoredValue> v = parseLine(line))
            values.append(*v);
    }
    return values;
}

void saveStore(RegistryRoot root, const QList<StoredValue>& values)
{
    const QString path = storeFile(root);
    QStringList lines;
    lines.reserve(values.size() + 1);
    lines.append(StoreHeading);
    // A value stored twice (by hand) keeps its first place and its last text,
    // which is what a read sees.
    QList<StoredValue> unique;
    for (const StoredValue& v : values) {
        auto same = std::find_if(unique.begin(), unique.end(), [&](const StoredValue& u) {
            return sameKey(u.key, v.key) && sameKey(u.name, v.name);
        });
        if (same == unique.end())
            unique.append(v);
        else
            *same = v;
    }
    for (const StoredValue& v : unique)
        lines.append(formatLine(v));
    QDir().mkpath(QFileInfo(path).absolutePath());
    try {
        TextFile::WriteLines(path, lines);
    } catch (const FileError&) {
        // Registry writes report nothing; the store stays as it was.
    }
}

// Desktop entry values escape backslash, line breaks, tabs and a leading blank.
QString escapeDesktopValue(const QString& text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("\\t");
        else if (c == QLatin1Char(' ') && i == 0)
            out += QStringLiteral("\\s");
        else
            out += c;
    }
    return out;
}

QString unescapeDesktopValue(QStringView text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('\\') || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        const QChar n = text[++i];
        if (n == QLatin1Char('s'))
            out += QLatin1Char(' ');
        else if (n == QLatin1Char('n'))
            out += QLatin1Char('\n');
        else if (n == QLatin1Char('t'))
            out += QLatin1Char('\t');
        else if (n == QLatin1Char('r'))
            out += QLatin1Char('\r');
        else if (n == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        else {
            out += c;
            out += n;
        }
    }
    return out;
}

// The Exec value of the autostart entry's [Desktop Entry] group; nothing when
// the file is missing or holds no such line.
std::optional<QString> readAutostartExec()
{
    QFile file(DesktopRegistry::AutostartFile());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // An entry is a few hundred bytes; a larger file is not ours and is only
    // looked at as far as a sane entry could reach.
    const QByteArray content = file.read(1 << 20);
    const QStringList lines = QString::fromUtf8(content).split(QLatin1Char('\n'));
    bool inEntryGroup = false;
    std::optional<QString> exec;
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1Char('['))) {
            inEntryGroup = trimmed == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inEntryGroup || trimmed.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        if (QStringView(line).left(eq).trimmed() != QLatin1String("Exec"))
            continue;
        QStringView value = QStringView(line).mid(eq + 1);
        while (!value.isEmpty() && (value.front() == QLatin1Char(' ') || value.front() == QLatin1Char('\t')))
            value = value.mid(1);
        if (!exec)
            exec = unescapeDesktopValue(value);
    }
    return exec;
}

void writeAutostartEntry(const QString& command)
{
    const QString path = DesktopRegistry::AutostartFile();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QByteArray content;
    content += "[Desktop Entry]\n";
    content += "Type=Application\n";
    content += "Name=Quillbrix Tandemweaver\n";
    content += "Exec=" + escapeDesktopValue(command).toUtf8() + "\n";
    content += "X-GNOME-Autostart-enabled=true\n";
    // Unlike the stored values, a missing entry is something the user must
    // hear about: the check box would claim a start at log-on that never comes.
    TextFile::WriteBytes(path, content);
}

enum class MappedValue { None, AppData, SystemLanguage, Autostart };

MappedValue mappedValue(RegistryRoot root, const QString& keyPath, const QString& name)
{
    if (root == RegistryRoot::CurrentUser && sameKey(keyPath, ShellFoldersKey) &&
        sameKey(name, QStringLiteral("AppData")))
        return MappedValue::AppData;
    if (root == RegistryRoot::LocalMachine && sameKey(keyPath, LanguageKey) &&
        sameKey(name, QStringLiteral("Default")))
        return MappedValue::SystemLanguage;
    if (root == RegistryRoot::CurrentUser && sameKey(keyPath, RunKey) && sameKey(name, AutostartValueName))
        return MappedValue::Autostart;
    return MappedValue::None;
}

bool isMappedKey(RegistryRoot root, const QString& keyPath)
{
    if (root == RegistryRoot::CurrentUser)
        return sameKey(keyPath, ShellFoldersKey) || sameKey(keyPath, RunKey);
    return sameKey(keyPath, LanguageKey);
}

RegistryValue stringValue(const QString& text)
{
    RegistryValue v;
    v.keyExists = true;
    v.valueExists = true;
    v.isString = true;
    v.text = text;
    return v;
}

// The stored values other than the one named.
QList<StoredValue> withoutValue(QList<StoredValue>&& values, const QString& keyPath, const QString& name)
{
    QList<StoredValue> kept;
    kept.reserve(values.size() + 1);
    for (StoredValue& v : values)
        if (!(sameKey(v.key, keyPath) && sameKey(v.name, name)))
            kept.append(std::move(v));
    return kept;
}

} // namespace

DesktopRegistry::DesktopRegistry() = default;

DesktopRegistry& DesktopRegistry::Instance()
{
    static DesktopRegistry instance;
    return instance;
}

RegistryValue DesktopRegistry::Read(RegistryRoot root, const QString& keyPath, const QString& name)
{
    switch (mappedValue(root, keyPath, name)) {
    case MappedValue::AppData:
        return stringValue(ConfigHome());
    case MappedValue::SystemLanguage:
        return stringValue(SystemLanguageId());
    case MappedValue::Autostart: {
        RegistryValue v;
        v.keyExists = true;
        if (std::optional<QString> exec = readAutostartExec())
            v = stringValue(*exec);
        return v;
    }
    case MappedValue::None:
        break;
    }

    RegistryValue result;
    result.keyExists = isMappedKey(root, keyPath);
    const std::optional<QList<StoredValue>> values = loadStore(root);
    if (!values)
        return result;
    // The last line wins should a hand-edited file hold a value twice.
    for (const StoredValue& v : *values) {
        if (!sameKey(v.key, keyPath))
            continue;
        result.keyExists = true;
        if (!sameKey(v.name, name))
            continue;
        result.valueExists = true;
        result.isString = v.type == StringType;
        result.text = v.data;
    }
    return result;
}

void DesktopRegistry::WriteString(RegistryRoot root, const QString& keyPath, const QString& name,
                                  const QString& text)
{
    switch (mappedValue(root, keyPath, name)) {
    case MappedValue::Autostart:
        writeAutostartEntry(text);
        return;
    case MappedValue::AppData:
    case MappedValue::SystemLanguage:
        // These follow the desktop's own settings; there is nothing to store.
        return;
    case MappedValue::None:
        break;
    }

    std::optional<QList<StoredValue>> values = loadStore(root);
    if (!values)
        return;
    QList<StoredValue> kept = withoutValue(std::move(*values), keyPath, name);
    kept.append(StoredValue{keyPath, name, StringType, text});
    saveStore(root, kept);
}

void DesktopRegistry::Delete(RegistryRoot root, const QString& keyPath, const QString& name)
{
    switch (mappedValue(root, keyPath, name)) {
    case MappedValue::Autostart:
        QFile::remove(AutostartFile());
        return;
    case MappedValue::AppData:
    case MappedValue::SystemLanguage:
        return;
    case MappedValue::None:
        break;
    }

    std::optional<QList<StoredValue>> values = loadStore(root);
    if (!values)
        return;
    const qsizetype before = values->size();
    const QList<StoredValue> kept = withoutValue(std::move(*values), keyPath, name);
    if (kept.size() != before)
        saveStore(root, kept);
}

QString DesktopRegistry::ConfigHome()
{
    // Only an absolute $XDG_CONFIG_HOME counts; a relative one is to be ignored.
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty() && xdg.startsWith(QLatin1Char('/'))) {
        QString folder = xdg;
        while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
            folder.chop(1);
        return folder;
    }
    QString home = QDir::homePath();
    while (home.size() > 1 && home.endsWith(QLatin1Char('/')))
        home.chop(1);
    if (home == QLatin1String("/"))
        return QStringLiteral("/.config");
    return home + QStringLiteral("/.config");
}

QString DesktopRegistry::AutostartFile()
{
    return ConfigHome() + QStringLiteral("/autostart/tandemweaver.desktop");
}

namespace {

struct LocaleId
{
    const char* locale; // language, or language_TERRITORY
    quint16 id;
};

// Windows language identifiers of the locales we are likely to meet. The first
// entry of each language is what the language alone stands for.
// clang-format off
const LocaleId LocaleIds[] = {
    {"de", 0x0407}, {"de_DE", 0x0407}, {"de_CH", 0x0807}, {"de_AT", 0x0c07}, {"de_LU", 0x1007},
    {"de_LI", 0x1407},
    {"en", 0x0409}, {"en_US", 0x0409}, {"en_GB", 0x0809}, {"en_AU", 0x0c09}, {"en_CA", 0x1009},
    {"en_NZ", 0x1409}, {"en_IE", 0x1809}, {"en_ZA", 0x1c09}, {"en_JM", 0x2009}, {"en_BZ", 0x2809},
    {"en_TT", 0x2c09}, {"en_ZW", 0x3009}, {"en_PH", 0x3409}, {"en_IN", 0x4009}, {"en_MY", 0x4409},
    {"en_SG", 0x4809},
    {"fr", 0x040c}, {"fr_FR", 0x040c}, {"fr_BE", 0x080c}, {"fr_CA", 0x0c0c}, {"fr_CH", 0x100c},
    {"fr_LU", 0x140c}, {"fr_MC", 0x180c},
    {"es", 0x0c0a}, {"es_ES", 0x0c0a}, {"es_MX", 0x080a}, {"es_GT", 0x100a}, {"es_CR", 0x140a},
    {"es_PA", 0x180a}, {"es_DO", 0x1c0a}, {"es_VE", 0x200a}, {"es_CO", 0x240a}, {"es_PE", 0x280a},
    {"es_AR", 0x2c0a}, {"es_EC", 0x300a}, {"es_CL", 0x340a}, {"es_UY", 0x380a}, {"es_PY", 0x3c0a},
    {"es_BO", 0x400a}, {"es_SV", 0x440a}, {"es_HN", 0x480a}, {"es_NI", 0x4c0a}, {"es_PR", 0x500a},
    {"es_US", 0x540a},
    {"nl", 0x0413}, {"nl_NL", 0x0413}, {"nl_BE", 0x0813},
    {"pt", 0x0416}, {"pt_BR", 0x0416}, {"pt_PT", 0x0816},
    {"it", 0x0410}, {"it_IT", 0x0410}, {"it_CH", 0x0810},
    {"sv", 0x041d}, {"sv_SE", 0x041d}, {"sv_FI", 0x081d},
    {"da", 0x0406}, {"da_DK", 0x0406},
    {"nb", 0x0414}, {"nb_NO", 0x0414}, {"no", 0x0414}, {"no_NO", 0x0414}, {"nn", 0x0814},
    {"nn_NO", 0x0814},
    {"fi", 0x040b}, {"fi_FI", 0x040b},
    {"pl", 0x0415}, {"pl_PL", 0x0415},
    {"cs", 0x0405}, {"cs_CZ", 0x0405},
    {"sk", 0x041b}, {"sk_SK", 0x041b},
    {"hu", 0x040e}, {"hu_HU", 0x040e},
    {"ru", 0x0419}, {"ru_RU", 0x0419},
    {"uk", 0x0422}, {"uk_UA", 0x0422},
    {"el", 0x0408}, {"el_GR", 0x0408},
    {"tr", 0x041f}, {"tr_TR", 0x041f},
    {"ja", 0x0411}, {"ja_JP", 0x0411},
    {"ko", 0x0412}, {"ko_KR", 0x0412},
    {"zh", 0x0804}, {"zh_CN", 0x0804}, {"zh_TW", 0x0404}, {"zh_HK", 0x0c04}, {"zh_SG", 0x1004},
};
// clang-format on

QString hexId(quint16 id)
{
    return QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0'));
}

} // namespace

QString DesktopRegistry::SystemLanguageId()
{
    QString locale;
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = qEnvironmentVariable(variable);
        if (!locale.isEmpty())
            break;
    }
    // language[_territory][.codeset][@modifier]; "C" and "POSIX" are no language.
    qsizetype end = locale.size();
    for (QChar stop : {QLatin1Char('.'), QLatin1Char('@')}) {
        const qsizetype at = locale.indexOf(stop);
        if (at >= 0 && at < end)
            end = at;
    }
    const QString name = locale.left(end).replace(QLatin1Char('-'), QLatin1Char('_'));
    const qsizetype underscore = name.indexOf(QLatin1Char('_'));
    const QString language = (underscore < 0 ? name : name.left(underscore)).toLower();
    const QString territory = underscore < 0 ? QString() : name.mid(underscore + 1).toUpper();

    const QString full = language + QLatin1Char('_') + territory;
    for (const LocaleId& entry : LocaleIds)
        if (full == QLatin1String(entry.locale))
            return hexId(entry.id);
    // A territory we do not know still tells the language.
    for (const LocaleId& entry : LocaleIds)
        if (language == QLatin1String(entry.locale))
            return hexId(entry.id);
    return hexId(0x0409);
}

} // namespace tw
