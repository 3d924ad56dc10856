#pragma once

#include "engine/SyncEngine.h"
#include "engine/gui/PlanPreviewDlg.h"
#include "language/CTranslation.h"
#include "settings/PowerClass.h"
#include "ui/CommandUi.h"
#include "ui/Prompter.h"
#include "watch/FolderWatcher.h"
#include "watch/WatchedRuns.h"
#include "window/CopyProgressWindow.h"
#include "window/MainMenus.h"
#include "window/TickSource.h"
#include "window/TrayIcon.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QHash>
#include <QIcon>
#include <QPointer>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QMenu;
class QProgressBar;
class QTreeWidget;

namespace tw {

class COptionsDlg;
class FileError;
class ProjectCommands;

// A control's text as it is drawn: "&" marks the next letter, "&&" is one "&".
QString WithoutAccelerators(const QString& text);

// The main window: the whole program is this one window. It owns every piece of
// state the subsystems share (configuration store, text table, folder lists,
// option flags, schedule fields, status line, run flags) and hosts the
// synchronization engine, which runs inside the command that starts it and
// lets the window's events through between files.
class CTandemweaverDlg : public QDialog, public SyncHost
{
    Q_OBJECT

public:
    // How the window's run ended.
    enum class EndResult { None, Ok, Cancel, Destroyed };

    // tray and ticks default to the desktop's notification area and a QTimer.
    explicit CTandemweaverDlg(Prompter& prompter, std::unique_ptr<TrayIcon> tray = nullptr,
                              std::unique_ptr<TickSource> ticks = nullptr, QWidget* parent = nullptr);
    ~CTandemweaverDlg() override;

    // The start-up sequence. Runs again in full when the language changes; a
    // synchronization in progress is then left as it is (its flags stay, no
    // second run starts, the start button keeps its stop caption).
    bool OnInitDialog();

    // The two directions of the data transfer; each moves every binding.
    void TransferToControls();   // members into controls ("show")
    void TransferFromControls(); // controls into members ("take")

    // Rebuilds the three folder lists, the list view, the interval fields and
    // the status line from stored values (configuration or project file).
    void RefreshFolderList(const QString& syncInterval, const QString& nextSync, const QString& folders1,
                           const QString& folders2, const QString& exceptions);

    // Runs (or, during a run, asks the run to stop) and returns when it is over.
    void StartSynchronization();
    void RunEnded() override;
    void ScheduledRunNews(const QString& text) override;
    // A run the schedule starts: it ends without a message to click away.
    void StartScheduledSynchronization();
    void RunSynchronizationCheck();

    // The scheduler.
    void OnSchedulerTick();
    void RecomputeSchedule();

    // Tray and the ways the program ends.
    void MinimizeToTray();
    void RestoreFromTray();
    void OnTrayLeftClick();
    void OnTrayMenuAboutToShow();
    void OnTrayExit();
    void CloseMainWindow();
    void OnExit();
    void OnOK();
    void OnCancel();

    // Check boxes of the main window.
    void OnConfirmClicked();
    void OnAutostartClicked();

    // Help menu (and F1).
    void OnShowHelp();
    void OnWebsite();
    void OnAbout();

    // History commands.
    void OnShowHistory();
    void OnClearHistory();
    void OnPrintHistory();
    void OnUndoLastRun();
    void OnShowVersions();

    // Folder, options, project and language commands.
    void OnAddFolders();
    void OnRemoveFolders();
    void OnEditPair();
    void ShowFolderListMenu(const QPoint& at);
    void OnSetFolder1Master();
    void OnSetFolder2Master();
    void OnRemoveMasterFlag();
    void OnOptions();
    void OnOpenProject();
    // File > Open without the chooser, for a project named at start-up.
    void OnOpenProjectFile(const QString& path);
    void OnSaveProject();
    void OnSaveProjectAs();
    void OnLanguageSelection();

    // Runs fn; a file error ends only fn, and is reported in the error box.
    void RunCommand(const std::function<void()>& fn);
    void ReportFileError(const FileError& error);

    // The run in progress (0 when none); nested runs count each.
    int RunDepth() const { return m_runDepth; }
    bool HasEnded() const { return m_endResult != EndResult::None; }
    EndResult Result() const { return m_endResult; }
    // What the program exits with: 2 when start-up refused a damaged folder list.
    int ExitStatus() const { return m_exitStatus; }
    // A log-out or kill (SIGTERM, SIGHUP, SIGINT): the run in hand stops after
    // its file and writes its history, then the program ends as File > Exit does.
    void OnStopSignal();
    bool IsInTray() const;
    // The window's title, and the tray icon's tool tip, when no run is going;
    // during a run both add where it stands.
    static QString PlainTitle();
    // The title without a run's progress: the open project's file name, if
    // any, then the program's name.
    QString TitleBase() const;
    // Runs the window as the program: start-up, then events until the window
    // ends. A projectFile (from the command line) is opened once start-up is done.
    EndResult RunModal(const QString& projectFile = QString());

    // SyncHost
    void ShowState() override;
    void TakeState() override;
    void ShowMessage(const QString& text, const QString& caption, MessageIcon icon) override;
    void FileFailed(const QString& what, const QString& reason) override;
    void FileConflict(const QString& winner, const QString& loser, const QString& keptAs) override;
    void FileSkipped(const QString& what, const QString& reason) override;
    bool ReviewCheck() override;
    void Notice(const QString& text) override;
    bool AskYesNo(const QString& text, const QString& caption) override;
    void SetStartButtonCaption(const QString& caption) override;
    void ProcessEvents() override;
    void ShowHistory() override;
    void Progress(const SyncProgress& progress) override;
    void CopyStarted(const QString& source, const QString& target) override;
    void CopyProgressed(qint64 done, qint64 total) override;
    void CopyFinished() override;
    void FileCopied(const QString& source, const QString& target) override;
    void FileDeleted(const QString& file) override;

    // Watches the pairs when the configuration says so ("WatchChanges"), or
    // stops; follows the folder lists as they are now. Called at start-up,
    // after the options and folder commands, and on every scheduler tick.
    void FollowChanges();
    // The watcher, while the window follows changes (tests look at it).
    FolderWatcher* Watcher() const { return m_watcher.get(); }
    // Tells beside the status line whether changes are watched, and which
    // pairs are left to the schedule (in its tool tip, and why).
    void ShowWatchState();

    // The hint the folder list shows while it holds no pair; empty once one is there.
    QString FolderListHint() const;

    // Members of the main window (shared state).
    QIcon m_appIcon;
    QTreeWidget* m_folderList = nullptr;
    QProgressBar* m_progressBar = nullptr; // shown beside the status line while a run goes
    bool m_progressShown = false;
    // How the last run ended, as the status line said it; the schedule's
    // countdown is told after it.
    QString m_lastRunEnding;
    void showRunProgressBar(bool shown);
    QString withLastRunEnding(const QString& countdown) const;
    QMenu* m_folderMenu = nullptr; // the folder list's right-click menu, made on first use
    PowerClass m_config;
    bool m_firstTick = false;
    QString m_intervalDays, m_intervalHours, m_intervalMinutes;
    bool m_autostart = false;
    CTranslation m_translation;
    QString m_daysLabel, m_hoursLabel, m_minutesLabel;
    // Folder lists, option flags, history folder, status line, confirmation flag.
    SyncState m_state;
    // The run: whether one is going, and its options.
    SyncEngine m_engine;

    // The options dialog, one object reused for every opening.
    std::unique_ptr<COptionsDlg> m_optionsDlg;
    // The project commands and the current project file.
    std::unique_ptr<ProjectCommands> m_projects;

    // Controls, by their numbers in the window layout.
    QPushButton* m_okButton = nullptr;     // 1, hidden
    QPushButton* m_cancelButton = nullptr; // 2, hidden
    QLabel* m_topBanner = nullptr;
    QGroupBox* m_foldersGroup = nullptr;   // 1015
    QPushButton* m_addButton = nullptr;    // 1002
    QPushButton* m_removeButton = nullptr; // 1003
    QPushButton* m_startButton = nullptr;  // 1004
    QGroupBox* m_scheduleGroup = nullptr;  // 1016
    QLineEdit* m_daysEdit = nullptr;       // 1005
    QLineEdit* m_hoursEdit = nullptr;      // 1006
    QLineEdit* m_minutesEdit = nullptr;    // 1007
    QLabel* m_daysText = nullptr;          // 1018
    QLabel* m_hoursText = nullptr;         // 1019
    QLabel* m_minutesText = nullptr;       // 1020
    QGroupBox* m_behaviourGroup = nullptr; // 1017
    QCheckBox* m_autostartBox = nullptr;   // 1008
    QCheckBox* m_confirmBox = nullptr;     // 1010
    QLabel* m_statusLine = nullptr;        // 1009
    QLabel* m_watchState = nullptr;        // at the status line's left while changes are watched
    QLabel* m_bottomBanner = nullptr;
    MainMenus* m_menus = nullptr;
    QWidget* m_client = nullptr; // everything below the menu bar

    // The size the window first takes: the template's, within the screen's
    // free area (less a title bar) but never below what its texts need.
    QSize FirstSize() const;
    // The client area's size at the template's measures.
    QSize TemplateClientSize() const;

Q_SIGNALS:
    void ended(int result);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void reject() override;
    void accept() override;

private:
    QString text(int number) const { return m_translation.GetText(number); }
    CommandUi commandUi() { return CommandUi{m_prompter, m_translation, this}; }
    void buildControls();
    void connectCommands();
    void applyColours();
    void labelControls();
    // After new texts: Qt's own dialogs follow the language, and the controls
    // are placed again for the widths of the new texts.
    void followLanguage();
    void placeControls();
    // The status line, and beside it the run's bar or the watching state.
    void placeStatusRow();
    QRect m_statusRow;
    QRect m_barPlace;
    void paintFolderListHint();
    void runEngine(const std::function<void()>& run);
    void endWindow(EndResult result);
    void finishPendingEnd();
    // The status line: the engine's status, during a run with its progress in words.
    QString statusLineText() const;
    void showProgressInTitle();
    void showPlainTitle();
    void startupStep(const std::function<void()>& step);

    Prompter& m_prompter;
    std::unique_ptr<TrayIcon> m_tray;
    // While a restore from the tray waits for the window to reach the screen.
    QPointer<QObject> m_restoreWatch;
    // Where the window's frame stood when it went to the tray.
    std::optional<QPoint> m_trayPlace;
    std::unique_ptr<TickSource> m_ticks;
    CopyProgressWindow m_copyProgress;
    bool m_firstSizeTaken = false; // the window has had the first size for its language
    bool m_transferring = false;   // edit changes during our own transfer are not the user's
    int m_runDepth = 0;
    int m_exitStatus = 0;
    // What failed in the run in hand ("file: reason"), told when it ends.
    QStringList m_runFailures;
    // What a check run could not do (skipped, failed), for its preview; whether
    // the preview asked for its plan to be carried out, and the plan as edited.
    std::vector<PlanRow> m_planRows;
    bool m_previewAccepted = false;
    RunPlan m_previewPlan;
    void addPlanRow(PlanRow::Group group, const QString& file, const QString& detail, qint64 bytes = -1);
    QStringList m_runConflicts;
    QStringList m_runNotices; // what the run noticed about its servers
    void reportFailures();
    EndResult m_endResult = EndResult::None;
    EndResult m_pendingEnd = EndResult::None;
    bool m_haveProgress = false;
    SyncProgress m_progress;
    QString m_progressWords;    // the progress as last shown, in the window's language
    bool m_titleBehind = false; // progress came that the title and status line do not show yet
    QElapsedTimer m_sinceTitle; // since the title last showed progress; invalid at a run's start

    // Following changes: the watcher, the runs it calls for, the lists it
    // watches, and what the run in hand wrote (which calls for no run).
    std::unique_ptr<FolderWatcher> m_watcher;
    std::unique_ptr<WatchedRuns> m_watchedRuns;
    QStringList m_watchedLists;
    bool m_limitTold = false;
    bool m_watchShown = false;
    QString m_watchText; // the watching state whole; the label may show it shortened
    // Why a pair is left to the schedule, as it was told, by pair.
    QHash<qsizetype, QString> m_watchNotes;
    bool m_ownRun = false;
    QSet<QString> m_ownWritten;
    void followChangesNow();
    bool runWatched(const std::optional<RunScope>& scope);
    void watchFallback(qsizetype pair, FolderWatcher::Fallback reason, const QString& detail);
    void noteWritten(const QString& file);
};

} // namespace tw
