#include "dialogs/DialogTestSupport.h"

#include "language/gui/CLanguageSelection.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>

using namespace tw;
using twtest::OnDialog;
using twtest::Press;

namespace {

// A language file of three sections whose names sort differently from their order.
const QByteArray ThreeLanguages = "Language file\r\n\r\n"
                                  "[1036]\r\n00001 Choisissez\r\n00002 Francais\r\n00005 T\r\n[EOL]\r\n\r\n"
                                  "[1031]\r\n00001 Bitte\r\n00002 Deutsch\r\n00005 T\r\n[EOL]\r\n\r\n"
                                  "[1033]\r\n00001 Please\r\n00002 English\r\n00005 T\r\n[EOL]\r\n";

class LanguageTest : public twtest::DialogTest
{
protected:
    // Points the program folder's "Product ID" at a language file of the test's own.
    void useLanguageFile(const QByteArray& content)
    {
        PowerClass programConfig;
        programConfig.WriteSetting(QStringLiteral("Product ID"), QStringLiteral("Custom"));
        env.writeFile(QStringLiteral("program/Customtrl.ini"), content);
    }

    // Runs the command; pick sets the combo box and says whether to press OK.
    bool select(std::function<bool(CLanguageSelection&)> pick)
    {
        prompter.dialogs.push_back(OnDialog<CLanguageSelection>(std::move(pick)));
        return SelectLanguage(config, ui());
    }

    static QStringList items(const QComboBox* box)
    {
        QStringList texts;
        for (int i = 0; i < box->count(); ++i)
            texts << box->itemText(i);
        return texts;
    }
};

TEST_F(LanguageTest, ListsTheNamesSortedAndShowsTheCurrentOne)
{
    useLanguageFile(ThreeLanguages);
    select([this](CLanguageSelection& d) {
        // The system's language heads the list, the file's languages follow by name.
        EXPECT_EQ(items(d.LanguageBox()), (QStringList{text(860), "Deutsch", "English", "Francais"}));
        EXPECT_EQ(d.LanguageBox()->currentText(), QStringLiteral("English"));
        EXPECT_EQ(d.LanguageBox()->currentIndex(), 2);
        EXPECT_EQ(d.PromptGroup()->title(), text(1));
        // The caption is the menu command's text, in the window's language.
        EXPECT_EQ(d.windowTitle(), text(215).remove(QLatin1Char('&')));
        EXPECT_EQ(d.LanguageList(), (QStringList{"[1036]", "Francais", "[1031]", "Deutsch", "[1033]",
                                                 "English", "[----]", text(860)}));
        return Press(d, d.OkButton());
    });
}

TEST_F(LanguageTest, ChoosingAnotherLanguageStoresItsTag)
{
    EXPECT_TRUE(select([](CLanguageSelection& d) {
        d.LanguageBox()->setCurrentText(QStringLiteral("Deutsch"));
        return Press(d, d.OkButton());
    }));
    EXPECT_EQ(setting(QStringLiteral("Language")), QStringLiteral("[1031]"));
}

TEST_F(LanguageTest, NothingIsStoredWithoutAChange)
{
    const QByteArray before = configBytes();
    const std::function<bool(CLanguageSelection&)> picks[] = {
        // the language in use
        [](CLanguageSelection& d) { return Press(d, d.OkButton()); },
        // cancelled after a choice
        [](CLanguageSelection& d) {
            d.LanguageBox()->setCurrentText(QStringLiteral("Deutsch"));
            return false;
        },
        // a name the file does not have cannot even be typed
        [](CLanguageSelection& d) {
            EXPECT_FALSE(d.LanguageBox()->isEditable());
            d.LanguageBox()->setEditText(QStringLiteral("Klingon"));
            return Press(d, d.OkButton());
        },
        // a section tag typed in: only names choose a language
        [](CLanguageSelection& d) {
            d.LanguageBox()->setEditText(QStringLiteral("[1031]"));
            return Press(d, d.OkButton());
        },
    };
    for (const auto& pick : picks) {
        EXPECT_FALSE(select(pick));
        EXPECT_EQ(configBytes(), before);
    }
}

TEST_F(LanguageTest, SystemDefaultCanBeChosenAgainAndStaysStored)
{
    // Chosen after another language, the system's language is stored as "[----]".
    config.WriteSetting(QStringLiteral("Language"), QStringLiteral("[1031]"));
    EXPECT_TRUE(select([this](CLanguageSelection& d) {
        EXPECT_EQ(d.LanguageBox()->currentText(), QStringLiteral("Deutsch"));
        d.LanguageBox()->setCurrentText(text(860));
        return Press(d, d.OkButton());
    }));
    EXPECT_EQ(setting(QStringLiteral("Language")), QStringLiteral("[----]"));

    // Stored, it is what the dialog shows, and OK changes nothing.
    const QByteArray before = configBytes();
    EXPECT_FALSE(select([this](CLanguageSelection& d) {
        EXPECT_EQ(d.LanguageBox()->currentText(), text(860));
        EXPECT_EQ(d.LanguageBox()->currentIndex(), 0);
        return Press(d, d.OkButton());
    }));
    EXPECT_EQ(configBytes(), before);
}

TEST_F(LanguageTest, CancelStoresNothing)
{
    const QByteArray before = configBytes();
    bool cancelShown = false;
    EXPECT_FALSE(select([&cancelShown](CLanguageSelection& d) {
        d.LanguageBox()->setCurrentText(QStringLiteral("Deutsch"));
        cancelShown = d.CancelButton() && !d.CancelButton()->isHidden();
        return Press(d, d.CancelButton());
    }));
    EXPECT_TRUE(cancelShown);
    EXPECT_EQ(configBytes(), before);
}

TEST_F(LanguageTest, StandardButtonsFollowQtsTranslationOfTheLanguage)
{
    // Qt's own translations, as Debian installs them: the dialog's OK and
    // Cancel, like every message box's buttons, are in the chosen language.
    struct Case
    {
        const char* tag;
        const char* cancel;
    } cases[] = {{"[1031]", "Abbrechen"}, {"[1036]", "Annuler"}, {"[1033]", "Cancel"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(UseQtTranslations(QString::fromLatin1(c.tag)), QByteArray(c.tag) != "[1033]");
        CLanguageSelection dialog;
        EXPECT_EQ(dialog.CancelButton()->text(), QString::fromUtf8(c.cancel));
    }
}

TEST_F(LanguageTest, OddSectionsAreListedAsTheFileHasThem)
{
    // "[----]" counts like any tag; a short name line gives an empty name; a
    // tag at the very end has no name lines at all.
    useLanguageFile("[----]\r\n00001 x\r\n00002 Default\r\n[1031]\r\n00001 x\r\n00002\r\n[1033]");
    select([](CLanguageSelection& d) {
        EXPECT_EQ(d.LanguageList(), (QStringList{"[----]", "Default", "[1031]", "", "[1033]", ""}));
        d.LanguageBox()->setCurrentText(QStringLiteral("Default"));
        return Press(d, d.OkButton());
    });
    EXPECT_EQ(setting(QStringLiteral("Language")), QStringLiteral("[----]"));
}

TEST_F(LanguageTest, DamagedLanguageFilesDoNotBreakTheDialog)
{
    const QByteArray junk[] = {
        QByteArray(),
        QByteArray("\x00\x01\xff[1031]\x1a[1033]\r\n00001\r\n00002 After", 40),
        QByteArray("[1031]\r\r\r00002 Lone CR\r\n"),
        "[1031]\r\n" + QByteArray(1 << 20, 'z') + "\r\n00002 " + QByteArray(1 << 20, 'n'),
    };
    for (const QByteArray& content : junk) {
        useLanguageFile(content);
        EXPECT_FALSE(select([](CLanguageSelection& d) {
            for (qsizetype i = 0; i + 1 < d.LanguageList().size(); i += 2)
                EXPECT_EQ(d.LanguageList()[i].size(), 6);
            return Press(d, d.OkButton());
        }));
    }
}

TEST_F(LanguageTest, AMissingLanguageFileIsReportedAndNothingStored)
{
    PowerClass programConfig;
    programConfig.WriteSetting(QStringLiteral("Product ID"), QStringLiteral("Nowhere"));
    const QByteArray before = configBytes();
    EXPECT_FALSE(SelectLanguage(config, ui()));
    EXPECT_EQ(configBytes(), before);
    ASSERT_EQ(prompter.messageTexts().size(), 1);
    EXPECT_TRUE(prompter.messageTexts()[0].contains(QStringLiteral("Nowheretrl.ini")));
    // The dialog never appeared.
    EXPECT_EQ(prompter.asked.size(), 1u);
}

} // namespace
