#include "dialogs/DialogTestSupport.h"

#include "folders/gui/CAddFtp.h"
#include "folders/gui/CWhatFolderType.h"
#include "language/gui/CLanguageSelection.h"
#include "settings/gui/COptionsDlg.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

using namespace tw;

namespace {

// The dialogs as the program runs them: modal, through the desktop prompter,
// ended by the keyboard. Enter is OK (the default button), Escape is Cancel.
class ModalDialogTest : public twtest::DialogTest
{
protected:
    // Runs dialog modally and sends key to it once it is up.
    bool runWithKey(QDialog& dialog, int key, const std::function<void()>& before = {})
    {
        QTimer::singleShot(0, &dialog, [&dialog, key, before] {
            EXPECT_EQ(QApplication::activeModalWidget(), &dialog);
            if (before)
                before();
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(&dialog, &press);
            // A dialog that refused to close must not hang the test.
            if (dialog.isVisible())
                QTimer::singleShot(0, &dialog, &QDialog::reject);
        });
        return QtPrompter().RunDialog(dialog);
    }
};

TEST_F(ModalDialogTest, EnterIsOkAndEscapeIsCancel)
{
    CWhatFolderType type;
    type.OnInitDialog();
    EXPECT_TRUE(runWithKey(type, Qt::Key_Return));
    type.OnInitDialog();
    EXPECT_FALSE(runWithKey(type, Qt::Key_Escape));

    COptionsDlg options(prompter);
    options.SetOptionsCopy(QStringLiteral("1100000000"));
    options.OnInitDialog();
    EXPECT_TRUE(runWithKey(options, Qt::Key_Return));
    options.OnInitDialog();
    EXPECT_FALSE(runWithKey(options, Qt::Key_Escape));

    CLanguageSelection language;
    language.SetLanguage(QStringLiteral("[1033]"));
    language.OnInitDialog();
    EXPECT_TRUE(runWithKey(language, Qt::Key_Return));
}

TEST_F(ModalDialogTest, FtpDialogStaysOpenOnEnterUntilTheServerIsValid)
{
    CAddFtp ftp(prompter);
    ftp.OnInitDialog();
    // No host yet: the box says so and the dialog stays.
    EXPECT_FALSE(runWithKey(ftp, Qt::Key_Return, [&ftp] { ftp.ServerEdit()->clear(); }));
    EXPECT_EQ(prompter.messageTexts(), QStringList{text(198)});
    ftp.OnInitDialog();
    EXPECT_TRUE(
        runWithKey(ftp, Qt::Key_Return, [&ftp] { ftp.ServerEdit()->setText(QStringLiteral("host")); }));
    EXPECT_EQ(ftp.Entry(), QStringLiteral("ftp://host/...@!@@!@@!@"));
}

} // namespace
