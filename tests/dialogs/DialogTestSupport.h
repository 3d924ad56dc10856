#pragma once

// Shared pieces of the dialog tests: a located configuration in a throwaway
// world, the window's text table, a folder list view and the prompt seam.

#include "folders/Entries.h"
#include "folders/gui/FolderRows.h"
#include "language/CTranslation.h"
#include "language/TextFill.h"
#include "settings/PowerClass.h"
#include "support/TestEnvironment.h"
#include "support/gui/ScriptedPrompter.h"
#include "ui/CommandUi.h"

#include <QDialog>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>

namespace twtest {

// A dialog step for ScriptedPrompter: checks the dialog's class and lets fill
// work on it; returns what fill returns.
template <class D> std::function<bool(QDialog&)> OnDialog(std::function<bool(D&)> fill)
{
    return [fill](QDialog& dialog) {
        D* typed = dynamic_cast<D*>(&dialog);
        EXPECT_NE(typed, nullptr) << "unexpected dialog " << dialog.objectName().toStdString();
        return typed ? fill(*typed) : false;
    };
}

// Presses a dialog's button as the user would; true when the dialog then
// ended with OK.
inline bool Press(QDialog& dialog, QPushButton* button)
{
    button->click();
    return dialog.result() == QDialog::Accepted;
}

class DialogTest : public ::testing::Test
{
protected:
    DialogTest()
    {
        config.LocateConfiguration();
        // The tests read texts in one known language, whatever the machine's locale.
        config.WriteSetting(QStringLiteral("Language"), QStringLiteral("[1033]"));
        translation.LoadLanguage();
        list.setColumnCount(2);
    }

    tw::FolderState state() { return tw::FolderState{folders1, folders2, exceptions, list, config}; }
    tw::CommandUi ui() { return tw::CommandUi{prompter, translation, nullptr}; }
    QString text(int number) const { return translation.GetText(number); }
    QString setting(const QString& key) const { return config.ReadSetting(key); }
    QByteArray configBytes() const { return TestEnvironment::readFile(config.ConfigPath); }

    // Stores the lists and shows them as a rebuild of the list does (full paths).
    void load(const QStringList& first, const QStringList& second, const QStringList& excepted)
    {
        folders1 = first;
        folders2 = second;
        exceptions = excepted;
        tw::WriteFolderLists(state());
        list.clear();
        for (const QString& e : first) {
            auto* item = new QTreeWidgetItem(&list);
            item->setText(0, tw::EntryDisplayText(e, true));
        }
        for (int i = 0; i < second.size() && i < list.topLevelItemCount(); ++i)
            list.topLevelItem(i)->setText(1, tw::EntryDisplayText(second[i], true));
        for (const QString& e : excepted)
            tw::ShowExceptedRow(*tw::AppendRow(list, QString()), e, text(tw::ExceptedRowLabel), true,
                                tw::RebuildHeadLength);
    }

    // The text of an excepted folder's row that shows the folder as shown.
    QString exceptedRow(const QString& shown) const
    {
        return tw::FillText(text(tw::ExceptedRowLabel), {shown});
    }

    QStringList rowTexts(int column) const
    {
        QStringList texts;
        for (int i = 0; i < list.topLevelItemCount(); ++i)
            texts << list.topLevelItem(i)->text(column);
        return texts;
    }

    void select(int row) { list.setCurrentItem(list.topLevelItem(row)); }

    TestEnvironment env;
    tw::PowerClass config;
    tw::CTranslation translation;
    ScriptedPrompter prompter;
    QStringList folders1, folders2, exceptions;
    QTreeWidget list;
};

} // namespace twtest
