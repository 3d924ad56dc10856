#include "folders/gui/ProjectCommands.h"

#include "folders/Entries.h"
#include "folders/ProjectFile.h"
#include "platform/FileError.h"
#include "platform/FileOperations.h"
#include "settings/PowerClass.h"
#include "ui/Prompter.h"

#include <QDir>
#include <QFileInfo>

namespace tw {

namespace {
const QString OpenFilter = QStringLiteral("qbrx Files (*.qbrx)");
const QString SaveFilter = QStringLiteral("qbrx files (*.qbrx)");
const QString ProjectSuffix = QStringLiteral("qbrx");
constexpr int SavedText = 660;
constexpr int DefaultNameText = 670;
} // namespace

ProjectCommands::ProjectCommands(const QStringList& folders1, const QStringList& folders2,
                                 const QStringList& exceptions, PowerClass& config, const CommandUi& ui,
                                 RefreshFolderList refresh)
    : m_folders1(folders1), m_folders2(folders2), m_exceptions(exceptions), m_config(config), m_ui(ui),
      m_refresh(std::move(refresh))
{
}

void ProjectCommands::WriteProject(const QString& path)
{
    ProjectValues values;
    if (m_openedSchedule) {
        values.syncInterval = m_openedSchedule->syncInterval;
        values.nextSync = m_openedSchedule->nextSync;
    } else {
        values.syncInterval = m_config.ReadSetting(QStringLiteral("SyncInterval"));
        values.nextSync = m_config.ReadSetting(QStringLiteral("NextSync"));
    }
    values.folders1 = JoinEntries(m_folders1);
    values.folders2 = JoinEntries(m_folders2);
    // The excepted folders travel with the pairs: a project opened without
    // them would let the next run copy into folders the user excepted.
    values.exceptions = JoinEntries(m_exceptions);
    WriteProjectFile(path, values);
}

void ProjectCommands::OpenProject()
{
    const std::optional<QString> chosen =
        m_ui.prompter.OpenFile(m_ui.parent, QString(), PowerClass::GetProgramFolder(), OpenFilter);
    if (!chosen || chosen->isEmpty())
        return;
    const QString path = *chosen;
    if (!FileExists(path)) {
        // A later Save creates the file there.
        m_projectPath = path;
        return;
    }
    loadProject(path, false);
}

void ProjectCommands::OpenProjectFile(const QString& path)
{
    // A name handed over by the desktop or typed after the program's name was
    // never seen in a chooser: one that leads nowhere is a mistake rather than
    // the place for a new project, and a file that is not a project must be
    // told, since nothing else shows the user why the window is unchanged.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (!FileExists(absolute)) {
        m_ui.ReportFileError(FileError(FileError::Kind::Open, absolute, QStringLiteral("No such file")));
        return;
    }
    if (QFileInfo(absolute).isDir()) {
        m_ui.ReportFileError(FileError(FileError::Kind::Open, absolute, QStringLiteral("Is a folder")));
        return;
    }
    loadProject(absolute, true);
}

void ProjectCommands::loadProject(const QString& path, bool tellNotAProject)
{
    std::optional<ProjectValues> values;
    try {
        values = ReadProjectFile(path);
    } catch (const FileError& error) {
        m_ui.ReportFileError(error);
        return;
    }
    if (!values) {
        if (tellNotAProject)
            m_ui.ReportFileError(
                FileError(FileError::Kind::InvalidArgument, path,
                          QStringLiteral("not a synchronization project (its first line is not \"") +
                              ProjectHeader + QStringLiteral("\")")));
        return;
    }
    m_projectPath = path;
    m_openedSchedule = Schedule{values->syncInterval, values->nextSync};
    // A project of the seven-line form carries no excepted folders: the
    // configured ones stay in force, as they do for twsync, rather than the
    // next run copying into folders the user excepted.
    const QString exceptions =
        values->hasExceptions ? values->exceptions : m_config.ReadSetting(QStringLiteral("Exceptions"));
    if (m_refresh)
        m_refresh(values->syncInterval, values->nextSync, values->folders1, values->folders2, exceptions);
}

void ProjectCommands::SaveProject()
{
    if (m_projectPath.isEmpty()) {
        SaveProjectAs();
        return;
    }
    try {
        WriteProject(m_projectPath);
    } catch (const FileError& error) {
        m_ui.ReportFileError(error);
        return;
    }
    m_ui.Inform(SavedText);
}

void ProjectCommands::SaveProjectAs()
{
    const QString folder =
        m_projectPath.isEmpty() ? QDir::homePath() : QFileInfo(m_projectPath).absolutePath();
    const std::optional<QString> chosen =
        m_ui.prompter.SaveFile(m_ui.parent, QString(), folder + QLatin1Char('/') + m_ui.Text(DefaultNameText),
                               SaveFilter, ProjectSuffix, true);
    if (!chosen || chosen->isEmpty())
        return;
    try {
        WriteProject(*chosen);
    } catch (const FileError& error) {
        m_ui.ReportFileError(error);
    }
}

} // namespace tw
