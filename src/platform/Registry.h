#pragma once

#include <QString>

namespace tw {

// The two roots of the registry-like store: the user's own values and the
// machine-wide ones.
enum class RegistryRoot { CurrentUser, LocalMachine };

struct RegistryValue
{
    bool keyExists = false;   // the key could be opened
    bool valueExists = false; // the value exists under the key
    bool isString = false;    // a plain string value (others read as "No REG_SZ")
    QString text;
};

// A small key/value store keyed by root, key path and value name. The desktop
// implementation (DesktopRegistry) maps the few keys that have real equivalents
// here (application-data folder, system language, log-on autostart) and keeps
// every other value in a file per root.
class Registry
{
public:
    virtual ~Registry() = default;
    virtual RegistryValue Read(RegistryRoot root, const QString& keyPath, const QString& name) = 0;
    virtual void WriteString(RegistryRoot root, const QString& keyPath, const QString& name,
                             const QString& text) = 0;
    virtual void Delete(RegistryRoot root, const QString& keyPath, const QString& name) = 0;
};

// Key paths and value names with desktop equivalents.
inline const QString ShellFoldersKey =
    QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders");
inline const QString LanguageKey = QStringLiteral("SYSTEM\\CurrentControlSet\\Control\\Nls\\Language");
inline const QString RunKey = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Run");
inline const QString AutostartValueName = QStringLiteral("Tandemweaver");

class DesktopRegistry : public Registry
{
public:
    // Store files: $TW_USER_REGISTRY, else <config home>/Qbrix/registry.txt for
    // the user's root; $TW_MACHINE_REGISTRY, else /etc/xdg/Qbrix/registry.txt for
    // the machine's root.
    DesktopRegistry();

    RegistryValue Read(RegistryRoot root, const QString& keyPath, const QString& name) override;
    // Stored values that cannot be written are left as they were, silently;
    // the autostart entry throws FileError(Write) instead, as nothing else
    // would tell the user that the program will not start at log-on.
    void WriteString(RegistryRoot root, const QString& keyPath, const QString& name,
                     const QString& text) override;
    void Delete(RegistryRoot root, const QString& keyPath, const QString& name) override;

    // The process-wide instance that objects use unless they are given another.
    static DesktopRegistry& Instance();

    // $XDG_CONFIG_HOME, else ~/.config.
    static QString ConfigHome();
    // The system language as a Windows language identifier in four lowercase hex
    // digits, from LC_ALL, LC_MESSAGES, LANG ("0409" when unknown or "C").
    static QString SystemLanguageId();
    // $XDG_CONFIG_HOME/autostart/tandemweaver.desktop
    static QString AutostartFile();
};

} // namespace tw
