#pragma once

#include <QString>
#include <QStringList>

namespace tw {

class Registry;

// The configuration store and the small utilities the other subsystems share.
// config.ini is a sequence of line pairs: a key line, then its value line.
// Every read scans the file afresh; every write goes through at once.
class PowerClass
{
public:
    // registry: the store behind the registry operations; the desktop one when null.
    explicit PowerClass(Registry* registry = nullptr);

    // The file this instance reads and writes; empty means the program folder's
    // config.ini.
    QString ConfigPath;
    // The folder holding ConfigPath, set by LocateConfiguration.
    QString ConfigFolder;
    // Key path used by ReadRegistryString kinds 1 and 2, WriteRegistryString and
    // DeleteRegistryValue.
    QString RegistryKey;
    // Lines printed by the history print command.
    QStringList m_printLines;

    // The value after the last line equal to key; empty when the key is absent.
    // Throws FileError(Open) when the file cannot be read.
    QString ReadSetting(const QString& key) const;
    // Replaces the value after every line equal to key (value lines included).
    // Never adds a key. The file is replaced atomically (temporary file, rename).
    // Throws FileError(InvalidArgument) when a matching line is the last line,
    // FileError(Open/Write) when the file cannot be read or written, and
    // FileError(Write) when LocateConfiguration had to leave this instance on
    // the program folder's template (which no user's settings may change); the
    // file is unchanged in every error case.
    void WriteSetting(const QString& key, const QString& value);

    // The folder of the running executable, without a trailing "/".
    static QString GetProgramFolder();

    // Finds (and on first use creates) the per-user copy
    // <config home>/Qbrix/<Product ID>/<Version>/config.ini, creating every
    // missing folder on the way (a missing config home and the folders above it
    // with mode 0700). When no copy can be had it falls back to the program
    // folder's template for reading only: WriteSetting then throws
    // FileError(Write) saying why the copy could not be made. Sets ConfigPath
    // and ConfigFolder; returns ConfigPath.
    QString LocateConfiguration();

    // kind 0: the Shell Folders key of the user; 1: RegistryKey of the user;
    // 2: RegistryKey of the machine.
    QString ReadRegistryString(int kind, const QString& name);
    void WriteRegistryString(const QString& name, const QString& text);
    // kind 0: RegistryKey of the machine; 1: RegistryKey of the user.
    void DeleteRegistryValue(int kind, const QString& name);

    // Each digit adds its value times ten to the power of its place from the
    // right; any other character adds nothing but keeps its place. Wraps at 32 bits.
    static qint32 DecimalToNumber(const QString& text);
    // The same in base 16 with the digits 0-9 and a-f (uppercase counts as zero).
    static qint32 HexToNumber(const QString& text);
    // True when a line of the file contains text. Throws FileError(Open).
    static bool FileContainsText(const QString& path, const QString& text);

private:
    QString effectivePath() const;
    Registry* m_registry;
    // Why LocateConfiguration stayed on the template; empty when it did not.
    QString m_templateOnly;
};

} // namespace tw
