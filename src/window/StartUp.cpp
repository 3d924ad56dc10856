// The start-up sequence of the main window.
#include "window/CTandemweaverDlg.h"

#include "folders/Entries.h"
#include "platform/FileError.h"

#include <tuple>

#include "folders/gui/ProjectCommands.h"
#include "history/HistoryFolder.h"
#include "remote/ServerSettings.h"
#include "settings/Options.h"
#include "versions/VersionStore.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QTreeWidget>

namespace tw {

namespace {
constexpr int SchedulerPeriodMs = 60000;
}

void CTandemweaverDlg::startupStep(const std::function<void()>& step)
{
    // A file that cannot be read ends the step it belongs to; start-up goes on.
    RunCommand(step);
}

void CTandemweaverDlg::labelControls()
{
    m_foldersGroup->setTitle(text(10));
    m_addButton->setText(text(15));
    m_removeButton->setText(text(20));
    // A run still in progress (the texts change during it) keeps its stop caption.
    m_startButton->setText(m_runDepth > 0 && m_engine.m_syncRunning ? text(475) : text(25));
    m_scheduleGroup->setTitle(text(30));
    m_behaviourGroup->setTitle(text(35));
    m_daysLabel = text(40);
    m_hoursLabel = text(45);
    m_minutesLabel = text(50);
    m_autostartBox->setText(text(55));
    m_confirmBox->setText(text(175));

    m_folderList->setToolTip(text(760));
    m_addButton->setToolTip(text(765));
    m_removeButton->setToolTip(text(770));
    m_startButton->setToolTip(text(775));

    m_menus->Relabel(m_translation);
    followLanguage();
}

bool CTandemweaverDlg::OnInitDialog()
{
    // Start-up also runs again when the language changes; a run in progress
    // then keeps its flags and no second run starts inside it.
    const bool runInHand = m_runDepth > 0;

    TransferToControls();
    setWindowIcon(m_appIcon);

    startupStep([this] {
        m_config.LocateConfiguration();
        if (!m_config.ConfigFolder.isEmpty())
            SetRemoteStateFolder(m_config.ConfigFolder);
        m_translation.LoadLanguage();
    });
    labelControls();

    startupStep([this] { m_state.m_historyFolder = SettleHistoryFolder(m_config); });
    m_state.m_configuration = m_config.ConfigPath;
    startupStep([this] { m_state.m_options = m_config.ReadSetting(QStringLiteral("Options")); });
    startupStep([this] { m_state.m_keepVersions = m_config.ReadSetting(KeepVersionsKey); });
    startupStep([this] {
        m_state.m_deletionLimit = DeletionLimit(m_config.ReadSetting(QLatin1String(DeletionLimitKey)));
    });

    if (!runInHand)
        m_engine.m_syncRunning = false;
    m_state.m_confirmWhenDone = IsOptionOn(m_state.m_options, OptConfirm);
    m_firstTick = true;
    m_autostart = IsOptionOn(m_state.m_options, OptAutostart);

    bool damagedList = false;
    startupStep([this, &damagedList] {
        const QString exceptions = m_config.ReadSetting(QStringLiteral("Exceptions"));
        const QString folders2 = m_config.ReadSetting(QStringLiteral("Folders2"));
        const QString folders1 = m_config.ReadSetting(QStringLiteral("Folders1"));
        // Read as they stand, damaged lists would drop excepted folders or cut
        // paths short, and the next folder command would store that for good.
        for (const auto& [value, kind, name] :
             {std::tuple{folders1, EntryListKind::PairSides, QStringLiteral("Folders1")},
              std::tuple{folders2, EntryListKind::PairSides, QStringLiteral("Folders2")},
              std::tuple{exceptions, EntryListKind::ExceptedFolders, QStringLiteral("Exceptions")}}) {
            const QString problem = StoredListProblem(value, kind, name);
            if (!problem.isEmpty()) {
                damagedList = true;
                throw FileError(FileError::Kind::InvalidArgument, m_config.ConfigPath,
                                problem +
                                    QStringLiteral(" The program ends without changing anything; correct the "
                                                   "value or remove the file to start afresh."));
            }
        }
        const QString nextSync = m_config.ReadSetting(QStringLiteral("NextSync"));
        const QString syncInterval = m_config.ReadSetting(QStringLiteral("SyncInterval"));
        RefreshFolderList(syncInterval, nextSync, folders1, folders2, exceptions);
        m_projects->ForgetOpenedSchedule();
    });

    if (damagedList) {
        m_exitStatus = 2;
        endWindow(EndResult::Cancel);
        return false;
    }

    TransferToControls();
    if (!runInHand) {
        if (IsOptionOn(m_state.m_options, OptSyncAtStart))
            StartSynchronization();
    }
    if (!HasEnded()) {
        FollowChanges();
        m_ticks->Start(SchedulerPeriodMs, [this] { OnSchedulerTick(); });
    }
    return true;
}

} // namespace tw
