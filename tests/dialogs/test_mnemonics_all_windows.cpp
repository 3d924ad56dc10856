// Alt and a letter must lead to one control. Two controls of one window with
// the same underlined letter leave Alt moving the focus between them, and the
// menu bar's titles share the window's letters. Every window, dialog and menu
// is built here as the program builds it, in every language of the language
// file, and its shown mnemonics are compared.

#include "engine/gui/PlanPreviewDlg.h"
#include "folders/gui/CAddFtp.h"
#include "folders/gui/CWhatFolderType.h"
#include "language/gui/CLanguageSelection.h"
#include "settings/gui/COptionsDlg.h"
#include "support/gui/WindowFixture.h"
#include "window/CAboutDlg.h"
#include "window/Commands.h"

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QGroupBox>
#include <QHash>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <typeinfo>

using namespace tw;
using twtest::WindowFixture;

namespace {

// The texts shown together in one place where Alt and a key lead to one control.
struct Scope
{
    QString name;
    QStringList texts;
};

// The texts of a menu's shown items.
Scope MenuScope(const QString& name, const QMenu* menu)
{
    Scope scope{name, {}};
    if (!menu)
        return scope;
    for (const QAction* action : menu->actions())
        if (!action->isSeparator() && action->isVisible())
            scope.texts << action->text();
    return scope;
}

// The texts of a window's shown controls that take a mnemonic: buttons, check
// and radio boxes, group boxes, labels that lead to a control, tabs and the
// menu bar's titles. Menus are windows of their own and scopes of their own.
Scope WindowScope(const QString& name, QWidget* window)
{
    Scope scope{name, {}};
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (widget->window() != window || !widget->isVisibleTo(window))
            continue;
        if (const auto* button = qobject_cast<QAbstractButton*>(widget))
            scope.texts << button->text();
        else if (const auto* group = qobject_cast<QGroupBox*>(widget))
            scope.texts << group->title();
        else if (const auto* label = qobject_cast<QLabel*>(widget); label && label->buddy())
            scope.texts << label->text();
        else if (const auto* tabs = qobject_cast<QTabBar*>(widget))
            for (int i = 0; i < tabs->count(); ++i)
                scope.texts << tabs->tabText(i);
        else if (const auto* bar = qobject_cast<QMenuBar*>(widget))
            for (const QAction* action : bar->actions())
                if (action->isVisible())
                    scope.texts << action->text();
    }
    return scope;
}

void ExpectDistinctMnemonics(const char* tag, const Scope& scope)
{
    QHash<QKeySequence, QString> taken;
    for (const QString& text : scope.texts) {
        const std::string where =
            std::string(tag) + " " + scope.name.toStdString() + ": \"" + text.toStdString() + "\"";
        // The key Qt itself gives the control.
        const QKeySequence key = QKeySequence::mnemonic(text);
        if (key.isEmpty())
            continue;
        EXPECT_FALSE(taken.contains(key)) << where << " takes " << key.toString().toStdString()
                                          << ", the key of \"" << taken.value(key).toStdString() << "\"";
        taken.insert(key, text);
    }
}

// Looks at a dialog the program runs through the prompter: shown (not run)
// while its scope is taken, then answered with answer.
std::function<bool(QDialog&)> Look(std::vector<Scope>& scopes, const QString& name,
                                   const std::type_info& type, std::function<bool(QDialog&)> answer = {})
{
    return [&scopes, name, &type, answer](QDialog& dialog) {
        EXPECT_EQ(typeid(dialog), type) << name.toStdString();
        dialog.show();
        QCoreApplication::processEvents();
        scopes.push_back(WindowScope(name, &dialog));
        dialog.hide();
        return answer ? answer(dialog) : false;
    };
}

class Mnemonics : public ::testing::TestWithParam<const char*>
{
};

} // namespace

TEST_P(Mnemonics, NoLetterLeadsToTwoControlsOfOneWindowOrMenu)
{
    const char* tag = GetParam();
    WindowFixture f;
    f.setPairs({{QStringLiteral("a"), QStringLiteral("b")}});
    f.set(QStringLiteral("Language"), QString::fromLatin1(tag));
    CTandemweaverDlg& w = f.start();
    w.show();
    QCoreApplication::processEvents();
    ASSERT_EQ(w.m_folderList->topLevelItemCount(), 1);

    std::vector<Scope> scopes;
    scopes.push_back(WindowScope(QStringLiteral("main window"), &w));
    const char* const popups[] = {"File menu", "Functions menu", "Help menu"};
    for (int i = 0; i < 3; ++i)
        scopes.push_back(MenuScope(QString::fromLatin1(popups[i]), w.m_menus->Popup(i)));
    w.OnTrayMenuAboutToShow();
    scopes.push_back(MenuScope(QStringLiteral("tray menu"), w.m_menus->TrayMenu()));

    // The folder list's own menu, opened on the pair's row.
    QTreeWidgetItem* pair = w.m_folderList->topLevelItem(0);
    w.ShowFolderListMenu(w.m_folderList->visualItemRect(pair).center());
    ASSERT_NE(w.m_folderMenu, nullptr) << "no menu on the pair's row";
    scopes.push_back(MenuScope(QStringLiteral("folder list menu"), w.m_folderMenu));
    w.m_folderMenu->close();

    auto& dialogs = f.prompter.dialogs;
    dialogs.push_back(Look(scopes, QStringLiteral("options dialog"), typeid(COptionsDlg)));
    w.m_menus->Action(CmdOptions)->trigger();

    // Adding: the folder type, then the server dialog (cancelled).
    dialogs.push_back(
        Look(scopes, QStringLiteral("folder type dialog"), typeid(CWhatFolderType), [](QDialog& dialog) {
            auto& type = dynamic_cast<CWhatFolderType&>(dialog);
            type.FtpRadio()->setChecked(true);
            type.OkButton()->click();
            return dialog.result() == QDialog::Accepted;
        }));
    dialogs.push_back(Look(scopes, QStringLiteral("server dialog"), typeid(CAddFtp)));
    w.m_addButton->click();

    // Editing the pair opens the folder type dialog with the side's type.
    w.m_folderList->setCurrentItem(pair);
    dialogs.push_back(Look(scopes, QStringLiteral("edit pair: folder type dialog"), typeid(CWhatFolderType)));
    w.m_menus->Action(CmdEditPair)->trigger();

    dialogs.push_back(Look(scopes, QStringLiteral("language selection"), typeid(CLanguageSelection)));
    w.m_menus->Action(CmdLanguageSelection)->trigger();

    dialogs.push_back(Look(scopes, QStringLiteral("about box"), typeid(CAboutDlg)));
    w.m_menus->Action(CmdAbout)->trigger();

    // The check's preview, cancelled.
    f.prompter.answers.push_back(Prompter::Answer::Yes);
    dialogs.push_back(Look(scopes, QStringLiteral("check preview"), typeid(PlanPreviewDlg)));
    w.m_menus->Action(CmdSynchronizationCheck)->trigger();

    EXPECT_TRUE(dialogs.empty()) << dialogs.size() << " dialogs were never shown";
    ASSERT_EQ(scopes.size(), size_t(13));
    for (const Scope& scope : scopes) {
        EXPECT_FALSE(scope.texts.isEmpty()) << tag << " " << scope.name.toStdString() << " shows nothing";
        ExpectDistinctMnemonics(tag, scope);
    }
    // Every menu item can be reached from the keyboard.
    for (const Scope& scope : scopes)
        if (scope.name.contains(QLatin1String("menu")))
            for (const QString& text : scope.texts)
                EXPECT_FALSE(QKeySequence::mnemonic(text).isEmpty())
                    << tag << " " << scope.name.toStdString() << ": \"" << text.toStdString() << "\"";
}

INSTANTIATE_TEST_SUITE_P(EveryLanguage, Mnemonics,
                         ::testing::Values("[1031]", "[1033]", "[1034]", "[1036]", "[1043]", "[1046]"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param).substr(1, 4);
                         });
