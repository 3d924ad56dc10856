/*
 * Backs the Prompter interface with Qt's message boxes, file, folder and print dialogs, and the
 * desktop's opener. OpenUrl first calls DesktopCannotOpen, which checks what it can on its own:
 * that a local file exists, that xdg-open is on the path, and what xdg-mime names as the default
 * application. Only then does it hand the address to QDesktopServices, so failures known
 * beforehand come back with a reason instead of a bare refusal. Each dialog method runs its dialog
 * modally and maps the result to the interface's answers.
 */
#include "ui/Prompter.h"

#include "platform/FileOutcome.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>

#include <cerrno>
#include <sys/stat.h>

namespace tw {

namespace {

// xdg-mime is a shell script that answers at once; one that hangs must not
// hold the window for long, and then nothing is known.
constexpr int MimeQueryWaitMs = 3000;

QMessageBox::Icon BoxIcon(Prompter::Icon icon)
{
    switch (icon) {
    case Prompter::Icon::Information:
        return QMessageBox::Information;
    case Prompter::Icon::Warning:
        return QMessageBox::Warning;
    case Prompter::Icon::Question:
        return QMessageBox::Question;
    case Prompter::Icon::Critical:
        return QMessageBox::Critical;
    case Prompter::Icon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

// The application xdg-mime names for files of type: empty when none is set,
// nullopt when xdg-mime gave no clear answer.
std::optional<QString> DefaultApplication(const QString& xdgMime, const QString& type)
{
    QProcess query;
    // Stdin and stderr go to the null device so the script cannot wait for input; stdout alone
    // holds the answer.
    query.setStandardInputFile(QProcess::nullDevice());
    query.setStandardErrorFile(QProcess::nullDevice());
    query.start(xdgMime, {QStringLiteral("query"), QStringLiteral("default"), type});
    // On a timeout the process is killed and waited for once more, so the whole query can take up
    // to twice MimeQueryWaitMs and yields nullopt.
    if (!query.waitForFinished(MimeQueryWaitMs)) {
        query.kill();
        query.waitForFinished(MimeQueryWaitMs);
        return std::nullopt;
    }
    // A crash or a non-zero exit is no clear answer. Only a clean exit with empty output means no
    // application is set.
    if (query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0)
        return std::nullopt;
    return QString::fromLocal8Bit(query.readAllStandardOutput()).trimmed();
}

} // namespace

DesktopOpen DesktopCannotOpen(const QUrl& url)
{
    using Failure = DesktopOpen::Failure;
    // Only local files get a path. For other schemes the path stays empty, which later skips the
    // type query.
    const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
    if (url.isLocalFile()) {
        struct stat facts;
        // stat is used so that errno is left for ErrnoText, and the user reads the system's own
        // reason for the failure.
        if (::stat(QFile::encodeName(path).constData(), &facts) != 0)
            return {Failure::Unreachable, ErrnoText(errno)};
    }
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
        return {Failure::NoOpener, QString()};
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    // Without a local path or xdg-mime nothing more can be learned, and a None answer is returned.
    if (path.isEmpty() || xdgMime.isEmpty())
        return {};
    const QString type = QMimeDatabase().mimeTypeForFile(path).name();
    const std::optional<QString> application = DefaultApplication(xdgMime, type);
    // nullopt is treated like a set application, so only an explicit empty answer is reported as
    // NoApplication with the type as its detail.
    if (application && application->isEmpty())
        return {Failure::NoApplication, type};
    return {};
}

Prompter::Answer QtPrompter::Message(QWidget* parent, const QString& text, const QString& caption, Icon icon,
                                     Buttons buttons)
{
    QMessageBox box(parent);
    box.setWindowTitle(caption);
    box.setText(text);
    box.setIcon(BoxIcon(icon));
    switch (buttons) {
    case Buttons::Ok:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case Buttons::OkCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    case Buttons::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    case Buttons::YesNoDefaultNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::No);
        break;
    }
    switch (box.exec()) {
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    case QMessageBox::Cancel:
        return Answer::Cancel;
    default:
        // Any other result, such as closing the box from its title bar, becomes No for yes/no
        // questions and Ok otherwise.
        return buttons == Buttons::YesNo || buttons == Buttons::YesNoDefaultNo ? Answer::No : Answer::Ok;
    }
}

std::optional<QString> QtPrompter::OpenFile(QWidget* parent, const QString& caption, const QString& folder,
                                            const QString& filter)
{
    QFileDialog dialog(parent, caption, folder, filter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

std::optional<QString> QtPrompter::SaveFile(QWidget* parent, const QString& caption, const QString& proposed,
                                            const QString& filter, const QString& defaultSuffix,
                                            bool confirmOverwrite)
{
    QFileDialog dialog(parent, caption, proposed, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(defaultSuffix);
    // The option is the negation of the parameter: a confirmOverwrite of true turns
    // DontConfirmOverwrite off.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !confirmOverwrite);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

std::optional<QString> QtPrompter::ChooseFolder(QWidget* parent, const QString& caption,
                                                const QString& startFolder)
{
    const QString folder = QFileDialog::getExistingDirectory(parent, caption, startFolder);
    if (folder.isEmpty())
        return std::nullopt;
    return folder;
}

bool QtPrompter::ChoosePrinter(QWidget* parent, QPrinter& printer)
{
    QPrintDialog dialog(&printer, parent);
    // Selection and page range are turned off, so the dialog offers no way to print part of the
    // document.
    dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
    // With no printer installed, a PDF file is the only way to print.
    dialog.setOption(QAbstractPrintDialog::PrintToFile, true);
    return dialog.exec() == QDialog::Accepted;
}

bool QtPrompter::RunDialog(QDialog& dialog)
{
    return dialog.exec() == QDialog::Accepted;
}

int QtPrompter::Choose(QWidget* parent, const QString& text, const QString& caption, Icon icon,
                       const QStringList& choices)
{
    QMessageBox box(parent);
    box.setWindowTitle(caption);
    box.setText(text);
    box.setIcon(BoxIcon(icon));
    QList<QPushButton*> buttons;
    // Every button but the last takes AcceptRole and the last RejectRole; for three choices that
    // is accept, accept, reject.
    for (qsizetype i = 0; i < choices.size(); ++i)
        buttons << box.addButton(choices.at(i),
                                 i + 1 < choices.size() ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    // With no choices, no box is shown and -1 is returned.
    if (buttons.isEmpty())
        return -1;
    box.setDefaultButton(buttons.first());
    box.setEscapeButton(buttons.last());
    box.exec();
    const qsizetype chosen = buttons.indexOf(qobject_cast<QPushButton*>(box.clickedButton()));
    // When no listed button was clicked, the last index is returned, the same as Escape.
    return int(chosen < 0 ? buttons.size() - 1 : chosen);
}

DesktopOpen QtPrompter::OpenUrl(const QUrl& url)
{
    const DesktopOpen known = DesktopCannotOpen(url);
    // Without xdg-open Qt still tries the desktop's own openers and, in a
    // sandbox, the portal; only the other failures are certain beforehand.
    if (!known && known.failure != DesktopOpen::Failure::NoOpener)
        return known;
    if (QDesktopServices::openUrl(url))
        return {};
    // If nothing was known beforehand, Qt's refusal has no reason and becomes Refused; otherwise
    // the known NoOpener is returned.
    return known ? DesktopOpen{DesktopOpen::Failure::Refused, QString()} : known;
}

} // namespace tw
