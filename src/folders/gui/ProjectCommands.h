#pragma once

#include "ui/CommandUi.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tw {

class PowerClass;

// The project commands of the File menu (32788 Open, 32789 Save, 32790 Save
// As) and the current project path. One object lives as long as the window.
//
// Opening a project shows its lists and schedule through the window's
// RefreshFolderList but writes nothing to the configuration; a project without
// excepted folders (the seven-line form) keeps the configured ones. So that a Save
// after an Open writes the opened project back rather than the stored values
// of before, saving takes "Folders1" and "Folders2" from the lists in memory,
// and the interval and next-run values the opened project brought, until the
// window reports that the schedule was edited or reloaded from the
// configuration (ForgetOpenedSchedule). Otherwise they come from the
// configuration. File errors are reported to the user.
class ProjectCommands
{
public:
    // The window's RefreshFolderList: interval, next-run, "Folders1",
    // "Folders2" and "Exceptions" values, in this order.
    using RefreshFolderList =
        std::function<void(const QString& syncInterval, const QString& nextSync, const QString& folders1,
                           const QString& folders2, const QString& exceptions)>;

    // folders1, folders2, exceptions: the window's lists, read at each save.
    ProjectCommands(const QStringList& folders1, const QStringList& folders2, const QStringList& exceptions,
                    PowerClass& config, const CommandUi& ui, RefreshFolderList refresh);

    void OpenProject();
    // Opens path as OpenProject opens a chosen file, without the chooser (a
    // file named at start-up). A missing file, a folder or a file that is not
    // a project is reported and nothing changes.
    void OpenProjectFile(const QString& path);
    void SaveProject();
    void SaveProjectAs();

    // Call when the user edits an interval field (after the new schedule is
    // stored) and when the window reloads its lists from the configuration.
    void ForgetOpenedSchedule() { m_openedSchedule.reset(); }

    const QString& ProjectPath() const { return m_projectPath; }

private:
    struct Schedule
    {
        QString syncInterval;
        QString nextSync;
    };

    void WriteProject(const QString& path);
    // tellNotAProject: report a file without the project header instead of
    // passing over it as the File menu does.
    void loadProject(const QString& path, bool tellNotAProject);

    const QStringList& m_folders1;
    const QStringList& m_folders2;
    const QStringList& m_exceptions;
    PowerClass& m_config;
    CommandUi m_ui;
    RefreshFolderList m_refresh;
    QString m_projectPath;
    std::optional<Schedule> m_openedSchedule;
};

} // namespace tw
