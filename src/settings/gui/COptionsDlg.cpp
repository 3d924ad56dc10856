/*
 * Builds and runs the options dialog. The constructor creates every control with English texts and
 * lays them out. OnInitDialog then locates the configuration, relabels the controls from the text
 * table and fills them from the options copy and the stored settings, so SetOptionsCopy must come
 * before it. OnOK checks the history text, folds the boxes into a copy of the option string and
 * writes the history folder, retention and watch settings; it commits the copy only once every
 * write succeeds. Browse and Use Program Folder write the history folder at once, and
 * RunOptionsCommand runs the whole sequence and merges the result into the window's options.
 */
#include "settings/gui/COptionsDlg.h"

#include "history/HistoryFolder.h"
#include "platform/FileError.h"
#include "platform/FileOperations.h"
#include "settings/Options.h"
#include "ui/CommandUi.h"
#include "ui/HelpViewer.h"
#include "ui/Prompter.h"
#include "versions/VersionStore.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QUrl>
#include <QVBoxLayout>

namespace tw {

namespace {

// Caption of every message box this dialog shows.
constexpr int CaptionText = 5;
const QString HistoryPathKey = QStringLiteral("HistoryPath");
// Starts with a slash, so it is appended to a folder that has had its trailing slashes removed.
const QString HistoryFileName = QStringLiteral("/history.txt");

// A configuration value is one line; 0x1A would end the file when it is read.
bool fitsInConfiguration(const QString& value)
{
    // Rejects line feed, carriage return and 0x1A anywhere in the value.
    return !value.contains(QLatin1Char('\n')) && !value.contains(QLatin1Char('\r')) &&
           !value.contains(QChar(0x1A));
}

// Appends "0" until the string has OptionCount positions; a string already that long or longer is
// returned as it is.
QString paddedOptions(QString options)
{
    while (options.size() < OptionCount)
        options += QLatin1Char('0');
    return options;
}

// A position past the end of the string reads as unticked, and only the character "1" counts as
// ticked.
bool isTicked(const QString& options, int position)
{
    return position < options.size() && options.at(position) == QLatin1Char('1');
}

// Strips every trailing slash but keeps a lone "/", so "/data//" becomes "/data" and "/" stays
// "/".
QString withoutTrailingSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

} // namespace

// Every control is parented to its group or to the dialog, so Qt deletes them with the dialog. The
// English texts given here stay only until OnInitDialog replaces them from the text table.
COptionsDlg::COptionsDlg(Prompter& prompter, QWidget* parent)
    : QDialog(parent), m_prompter(prompter), m_optionsGroup(new QGroupBox(QStringLiteral("Options"), this)),
      m_fullPathsBox(new QCheckBox(QStringLiteral("Show full &paths in paths list"), m_optionsGroup)),
      m_noAnimationBox(
          new QCheckBox(QStringLiteral("Turn off &animation while synchronizing"), m_optionsGroup)),
      m_syncAtStartBox(new QCheckBox(
          QStringLiteral("Run synchronization when program is started automatically"), m_optionsGroup)),
      m_transfersLabel(
          new QLabel(QStringLiteral("Files copied to and from servers at a time:"), m_optionsGroup)),
      m_transfersBox(new QSpinBox(m_optionsGroup)),
      m_deletionsFollowBox(
          new QCheckBox(QStringLiteral("Deletions follow in both directions"), m_optionsGroup)),
      m_watchChangesBox(new QCheckBox(QStringLiteral("Synchronize when files change"), m_optionsGroup)),
      m_historyGroup(new QGroupBox(QStringLiteral("History File"), this)),
      m_writeHistoryBox(
          new QCheckBox(QStringLiteral("Write synchronization history to logfile"), m_historyGroup)),
      m_historyEdit(new QLineEdit(m_historyGroup)),
      m_browseButton(new QPushButton(QStringLiteral("&Browse"), m_historyGroup)),
      m_programFolderBox(new QCheckBox(QStringLiteral("Use &Program Folder"), m_historyGroup)),
      m_masterGroup(new QGroupBox(QStringLiteral("Master / Slave behaviour"), this)),
      m_deleteInSlaveBox(
          new QCheckBox(QStringLiteral("Delete file from slave folder if it does not exist in master folder"),
                        m_masterGroup)),
      m_versionsGroup(new QGroupBox(QStringLiteral("Previous versions"), this)),
      m_keepDaysLabel(new QLabel(QStringLiteral("Keep previous versions for this many days (0: keep none):"),
                                 m_versionsGroup)),
      m_keepDaysBox(new QSpinBox(m_versionsGroup)),
      m_keepMegabytesLabel(new QLabel(
          QStringLiteral("Room for previous versions per pair in MB (0: no limit):"), m_versionsGroup)),
      m_keepMegabytesBox(new QSpinBox(m_versionsGroup)),
      m_newerWinsBox(new QCheckBox(
          QStringLiteral("When both copies changed, keep only the newer (the older as a previous version)"),
          m_versionsGroup)),
      m_cancelButton(new QPushButton(QStringLiteral("Cancel"), this)),
      m_okButton(new QPushButton(QStringLiteral("OK"), this))
{
    setObjectName(QStringLiteral("COptionsDlg"));
    setWindowTitle(QStringLiteral("Quillbrix Tandemweaver"));

    auto* options = new QVBoxLayout(m_optionsGroup);
    options->addWidget(m_fullPathsBox);
    options->addWidget(m_noAnimationBox);
    options->addWidget(m_syncAtStartBox);
    options->addWidget(m_deletionsFollowBox);
    options->addWidget(m_watchChangesBox);
    m_transfersBox->setObjectName(QStringLiteral("transfers"));
    // QSpinBox clamps setValue to this range, so a stored transfer limit outside 1 to 9 is shown
    // clamped.
    m_transfersBox->setRange(1, 9);
    auto* transfers = new QHBoxLayout;
    transfers->addWidget(m_transfersLabel);
    transfers->addWidget(m_transfersBox);
    transfers->addStretch();
    options->addLayout(transfers);

    auto* history = new QGridLayout(m_historyGroup);
    history->addWidget(m_writeHistoryBox, 0, 0, 1, 2);
    history->addWidget(m_historyEdit, 1, 0);
    history->addWidget(m_browseButton, 1, 1);
    history->addWidget(m_programFolderBox, 2, 0, 1, 2);

    auto* master = new QVBoxLayout(m_masterGroup);
    master->addWidget(m_deleteInSlaveBox);

    m_keepDaysBox->setObjectName(QStringLiteral("keepDays"));
    m_keepDaysBox->setRange(0, 36500);
    m_keepMegabytesBox->setObjectName(QStringLiteral("keepMegabytes"));
    // The stored megabytes can exceed this maximum; OnInitDialog clamps them before converting to
    // int.
    m_keepMegabytesBox->setRange(0, 100000000);
    auto* versions = new QGridLayout(m_versionsGroup);
    versions->addWidget(m_keepDaysLabel, 0, 0);
    versions->addWidget(m_keepDaysBox, 0, 1);
    versions->addWidget(m_keepMegabytesLabel, 1, 0);
    versions->addWidget(m_keepMegabytesBox, 1, 1);
    versions->addWidget(m_newerWinsBox, 2, 0, 1, 2);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_okButton);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_optionsGroup);
    layout->addWidget(m_historyGroup);
    layout->addWidget(m_masterGroup);
    layout->addWidget(m_versionsGroup);
    layout->addLayout(buttons);

    // Makes Enter press OK.
    m_okButton->setDefault(true);
    connect(m_okButton, &QPushButton::clicked, this, &COptionsDlg::OnOK);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_browseButton, &QPushButton::clicked, this, &COptionsDlg::OnBrowse);
    // clicked, not toggled, is emitted only for the user's click, so setChecked in OnInitDialog
    // never writes "HistoryPath".
    connect(m_programFolderBox, &QCheckBox::clicked, this, &COptionsDlg::OnUseProgramFolder);
}

void COptionsDlg::OnInitDialog()
{
    // The result reads Rejected until OnOK calls accept.
    setResult(QDialog::Rejected);
    // Must come before any ReadSetting or WriteSetting on m_config; it and the reads below may
    // throw FileError, which RunOptionsCommand catches.
    m_config.LocateConfiguration();
    m_translation.LoadLanguage();

    m_optionsGroup->setTitle(m_translation.GetText(450));
    m_fullPathsBox->setText(m_translation.GetText(455));
    m_noAnimationBox->setText(m_translation.GetText(460));
    m_syncAtStartBox->setText(m_translation.GetText(465));
    m_writeHistoryBox->setText(m_translation.GetText(470));
    m_transfersLabel->setText(m_translation.GetText(963));
    // Text 475 is the caption of the stop button; the options' Cancel is 476.
    m_cancelButton->setText(m_translation.GetText(476));
    m_historyGroup->setTitle(m_translation.GetText(735));
    m_browseButton->setText(m_translation.GetText(740));
    m_programFolderBox->setText(m_translation.GetText(745));
    m_masterGroup->setTitle(m_translation.GetText(750));
    m_deleteInSlaveBox->setText(m_translation.GetText(755));
    m_versionsGroup->setTitle(m_translation.GetText(986));
    m_keepDaysLabel->setText(m_translation.GetText(979));
    m_keepMegabytesLabel->setText(m_translation.GetText(980));
    m_deletionsFollowBox->setText(m_translation.GetText(999));
    m_newerWinsBox->setText(m_translation.GetText(1000));
    m_watchChangesBox->setText(m_translation.GetText(1100));

    m_historyEdit->setToolTip(m_translation.GetText(780));
    m_browseButton->setToolTip(m_translation.GetText(785));
    m_cancelButton->setToolTip(m_translation.GetText(790));
    m_okButton->setToolTip(m_translation.GetText(795));

    // The ticks come from m_optionsCopy, so they reflect whatever SetOptionsCopy last stored.
    m_fullPathsBox->setChecked(isTicked(m_optionsCopy, OptFullPaths));
    m_noAnimationBox->setChecked(isTicked(m_optionsCopy, OptNoAnimation));
    m_syncAtStartBox->setChecked(isTicked(m_optionsCopy, OptSyncAtStart));
    m_writeHistoryBox->setChecked(isTicked(m_optionsCopy, OptWriteHistory));
    m_deleteInSlaveBox->setChecked(isTicked(m_optionsCopy, OptDeleteInSlave));
    m_deletionsFollowBox->setChecked(isTicked(m_optionsCopy, OptDeletionsFollow));
    m_newerWinsBox->setChecked(isTicked(m_optionsCopy, OptConflictNewerWins));
    m_transfersBox->setValue(TransferLimit(m_optionsCopy));
    // Watching changes is not an option position; it lives in its own setting.
    m_watchChangesBox->setChecked(WatchChangesOn(m_config.ReadSetting(QLatin1String(WatchChangesKey))));

    const VersionRetention retention = ParseVersionRetention(m_config.ReadSetting(KeepVersionsKey));
    m_keepDaysBox->setValue(retention.days);
    // Clamping in qint64 before the int cast keeps a value above the box's maximum from
    // overflowing int.
    m_keepMegabytesBox->setValue(int(qMin<qint64>(retention.megabytes, m_keepMegabytesBox->maximum())));

    m_historyEdit->setText(m_config.ReadSetting(HistoryPathKey));
    // The box always starts unticked with the edit enabled, even when "HistoryPath" holds the
    // program folder marker; the edit then shows the marker text.
    m_programFolderBox->setChecked(false);
    m_historyEdit->setEnabled(true);
    m_browseButton->setEnabled(true);
}

void COptionsDlg::Message(const QString& text)
{
    m_prompter.Message(this, text, m_translation.GetText(CaptionText), Prompter::Icon::Warning,
                       Prompter::Buttons::Ok);
}

void COptionsDlg::ReportFileError(const FileError& error)
{
    m_prompter.Message(this, error.message(), m_translation.GetText(CaptionText), Prompter::Icon::Critical,
                       Prompter::Buttons::Ok);
}

QString COptionsDlg::HistoryFileOf(const QString& folderText)
{
    // The marker stands for the program folder itself.
    if (folderText == ProgramFolderMarker)
        return PowerClass::GetProgramFolder() + HistoryFileName;
    // "---" or a relative text names no folder; a copy from there would take
    // whatever the working folder happens to hold.
    if (!folderText.startsWith(QLatin1Char('/')))
        return QString();
    // For example, "/data/" gives "/data/history.txt".
    return withoutTrailingSlash(folderText) + HistoryFileName;
}

void COptionsDlg::OnOK()
{
    const QString historyPath = m_historyEdit->text();
    // Checked before anything is written, so a rejected text leaves the configuration untouched
    // and the dialog open.
    if (!fitsInConfiguration(historyPath)) {
        Message(QStringLiteral("The history folder cannot contain a line break or control character."));
        return;
    }
    // Each box paired with its option position; the watch box is stored separately below.
    const std::pair<QCheckBox*, int> boxes[] = {
        {m_fullPathsBox, OptFullPaths},         {m_noAnimationBox, OptNoAnimation},
        {m_syncAtStartBox, OptSyncAtStart},     {m_writeHistoryBox, OptWriteHistory},
        {m_deleteInSlaveBox, OptDeleteInSlave}, {m_deletionsFollowBox, OptDeletionsFollow},
        {m_newerWinsBox, OptConflictNewerWins}};
    // Built on a local copy so that a failed write below leaves m_optionsCopy as it was.
    QString copy = m_optionsCopy;
    for (const auto& [box, position] : boxes)
        copy = WithOption(copy, position, box->isChecked());
    // An unset position reads as the default; it is written only once changed.
    if (m_transfersBox->value() != TransferLimit(copy))
        copy = WithTransferLimit(copy, m_transfersBox->value());
    const QString keepVersions =
        StoredVersionRetention(VersionRetention{m_keepDaysBox->value(), m_keepMegabytesBox->value()});
    try {
        // Written first; if a later write throws, "HistoryPath" is already stored while the option
        // copy is not committed.
        m_config.WriteSetting(HistoryPathKey, historyPath);
        // A configuration that never had the value gains it only when it is set.
        const QString storedVersions = m_config.ReadSetting(KeepVersionsKey);
        // For example, with "KeepVersions" unset and the boxes showing what an empty value parses
        // to, nothing is written; once the value exists it is rewritten on every OK.
        if (keepVersions != StoredVersionRetention(ParseVersionRetention(storedVersions)) ||
            !storedVersions.isEmpty())
            StoreSetting(m_config, KeepVersionsKey, keepVersions);
        const QString storedWatch = m_config.ReadSetting(QLatin1String(WatchChangesKey));
        // Same rule as for the retention: an unset value is written only when the box differs from
        // what the empty value reads as.
        if (m_watchChangesBox->isChecked() != WatchChangesOn(storedWatch) || !storedWatch.isEmpty())
            StoreSetting(m_config, QLatin1String(WatchChangesKey),
                         m_watchChangesBox->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    } catch (const FileError& error) {
        ReportFileError(error);
        return;
    }
    // Committed only after every write succeeded, and just before accept, so RunOptionsCommand
    // reads the new copy.
    m_optionsCopy = copy;
    accept();
}

void COptionsDlg::OnBrowse()
{
    const QString old = m_historyEdit->text();
    const QString oldFile = HistoryFileOf(old);
    // The chooser opens in the folder of the current history file, or in the home folder when the
    // edit names no folder.
    const QString start = oldFile.isEmpty() ? QDir::homePath() : QFileInfo(oldFile).absolutePath();
    const std::optional<QString> chosen = m_prompter.ChooseFolder(this, m_translation.GetText(720), start);
    // Cancelling the chooser, or an empty answer, changes nothing.
    if (!chosen || chosen->isEmpty())
        return;
    const QString chosenFolder = withoutTrailingSlash(*chosen);
    // Compared with the edit's raw text, so choosing the folder already shown writes and copies
    // nothing.
    if (chosenFolder == old)
        return;
    if (!fitsInConfiguration(chosenFolder)) {
        Message(QStringLiteral("This folder cannot hold the history file: its name contains a line break or "
                               "control character."));
        return;
    }
    const QString newFile = chosenFolder + HistoryFileName;
    // An existing history file in the chosen folder needs a Yes; any other answer abandons the
    // move before anything is written.
    if (FileExists(newFile)) {
        const QString question =
            QStringLiteral("%1\n\n%2").arg(m_translation.GetText(725), m_translation.GetText(730));
        if (m_prompter.Message(this, question, m_translation.GetText(CaptionText), Prompter::Icon::Warning,
                               Prompter::Buttons::YesNo) != Prompter::Answer::Yes)
            return;
    }
    try {
        // The setting is written before the copy; if it fails, the edit keeps its old text and
        // nothing is copied.
        m_config.WriteSetting(HistoryPathKey, chosenFolder);
    } catch (const FileError& error) {
        ReportFileError(error);
        return;
    }
    // The history in use moves with the folder; copying a file onto itself
    // would gain nothing.
    if (!oldFile.isEmpty() && FileExists(oldFile) &&
        QFileInfo(oldFile).canonicalFilePath() != QFileInfo(newFile).canonicalFilePath() &&
        !ShellCopyFile(oldFile, newFile, false))
        Message(QStringLiteral("The history file could not be copied to \"%1\".").arg(newFile));
    // The edit changes last, only after the setting was written.
    m_historyEdit->setText(chosenFolder);
}

void COptionsDlg::OnUseProgramFolder(bool ticked)
{
    // Unticking only re-enables the edit and button; neither the previous text nor the stored
    // setting comes back.
    m_historyEdit->setEnabled(!ticked);
    m_browseButton->setEnabled(!ticked);
    if (!ticked)
        return;
    // The marker is shown and stored at once, not on OK.
    m_historyEdit->setText(ProgramFolderMarker);
    try {
        m_config.WriteSetting(HistoryPathKey, ProgramFolderMarker);
    } catch (const FileError& error) {
        ReportFileError(error);
    }
}

void COptionsDlg::OnHelp()
{
    // The dialog is the parent, so any box the help shows sits over the dialog.
    ShowHelp(CommandUi{m_prompter, m_translation, this});
}

void COptionsDlg::keyPressEvent(QKeyEvent* event)
{
    // Only plain F1 opens help; every other key, Esc and Enter included, goes to QDialog.
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
        OnHelp();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

QString MergeOptions(const QString& windowOptions, const QString& dialogCopy)
{
    // For example, window options "01" and dialog copy "111" become "01", then "1", then zeros up
    // to OptionCount positions.
    return paddedOptions(windowOptions).left(2) + paddedOptions(dialogCopy).mid(2);
}

bool RunOptionsCommand(COptionsDlg& dialog, const CommandUi& ui, PowerClass& config, QString& options,
                       QString& historyFolder, QString* keepVersions)
{
    try {
        // The copy must be set before OnInitDialog, which ticks the boxes from it.
        dialog.SetOptionsCopy(options);
        dialog.OnInitDialog();
    } catch (const FileError& error) {
        ui.ReportFileError(error);
        return false;
    }
    // A cancelled dialog leaves options, historyFolder and keepVersions untouched.
    if (!ui.prompter.RunDialog(dialog))
        return false;
    options = MergeOptions(options, dialog.OptionsCopy());
    try {
        // historyFolder gets the stored text as it is, except that the marker becomes the program
        // folder's path.
        historyFolder = config.ReadSetting(HistoryPathKey);
        if (historyFolder == ProgramFolderMarker)
            historyFolder = PowerClass::GetProgramFolder();
        // Stored after merging; a write error is reported, yet the command still returns true with
        // options already merged in memory.
        config.WriteSetting(QStringLiteral("Options"), options);
        // Null skips reading the retention.
        if (keepVersions)
            *keepVersions = config.ReadSetting(KeepVersionsKey);
    } catch (const FileError& error) {
        ui.ReportFileError(error);
    }
    return true;
}

} // namespace tw
