#include "language/gui/CLanguageSelection.h"

#include "platform/FileError.h"
#include "platform/TextFile.h"
#include "ui/CommandUi.h"
#include "ui/Prompter.h"

#include "language/CTranslation.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLibraryInfo>
#include <QPointer>
#include <QPushButton>
#include <QTranslator>
#include <QVBoxLayout>

namespace tw {

namespace {

const QString SystemDefaultName = QStringLiteral("System default language");
const QString SystemDefaultTag = QStringLiteral("[----]");
constexpr qsizetype SectionTagLength = 6;
constexpr qsizetype NameColumn = 6;

bool isSectionTag(const QString& line)
{
    return line.size() == SectionTagLength && line.startsWith(QLatin1Char('['));
}

} // namespace

CLanguageSelection::CLanguageSelection(QWidget* parent)
    : QDialog(parent), m_systemDefaultName(SystemDefaultName),
      m_promptGroup(new QGroupBox(QStringLiteral("Please select your language"), this)),
      m_languageBox(new QComboBox(m_promptGroup)),
      m_buttons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this)),
      m_okButton(m_buttons->button(QDialogButtonBox::Ok)),
      m_cancelButton(m_buttons->button(QDialogButtonBox::Cancel))
{
    setObjectName(QStringLiteral("CLanguageSelection"));
    setWindowTitle(QStringLiteral("Language Selection"));
    // Only the languages of the file can be chosen: a typed name would be
    // ignored without a word.
    m_languageBox->setEditable(false);

    auto* group = new QVBoxLayout(m_promptGroup);
    group->addWidget(m_languageBox);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_promptGroup);
    layout->addWidget(m_buttons);

    m_okButton->setDefault(true);
    // The standard buttons take their texts from Qt's translations, which
    // follow the program's language.
    connect(m_okButton, &QPushButton::clicked, this, &CLanguageSelection::OnOK);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void CLanguageSelection::OnInitDialog()
{
    setResult(QDialog::Rejected);
    m_promptGroup->setTitle(m_prompt);
    m_languageList.clear();
    m_languageBox->clear();

    const QString productId = m_config.ReadSetting(QStringLiteral("Product ID"));
    const QString languageFile =
        PowerClass::GetProgramFolder() + QLatin1Char('/') + productId + QStringLiteral("trl.ini");
    if (productId.contains(QLatin1Char('/')) || productId.contains(QChar(u'\0')))
        throw FileError(FileError::Kind::Open, languageFile,
                        QStringLiteral("the product identifier is not a plain file name"));

    // A tag line, the line of text 1, then the line of text 2: the language's
    // name from its seventh character on.
    const QStringList lines = TextFile::ReadLines(languageFile);
    QStringList names;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!isSectionTag(lines[i]))
            continue;
        const QString name = lines.value(i + 2).mid(NameColumn);
        m_languageList << lines[i] << name;
        names << name;
        i += 2;
    }
    names.sort(Qt::CaseInsensitive);
    // The system's language stays a choice after another one was made; a file
    // with a section of that tag names it itself.
    if (!m_languageList.contains(SystemDefaultTag)) {
        m_languageList << SystemDefaultTag << m_systemDefaultName;
        names.prepend(m_systemDefaultName);
    }
    m_languageBox->addItems(names);

    m_selectedName = m_systemDefaultName;
    for (qsizetype i = 0; i + 1 < m_languageList.size(); ++i)
        if (m_languageList[i] == m_language)
            m_selectedName = m_languageList[i + 1];
    MembersToControls();
    m_shownName = m_languageBox->currentText();
}

void CLanguageSelection::MembersToControls()
{
    // The first listed name that begins with the text is selected; a text that
    // begins none is shown in the edit field.
    for (int i = 0; i < m_languageBox->count(); ++i) {
        if (m_languageBox->itemText(i).startsWith(m_selectedName, Qt::CaseInsensitive)) {
            m_languageBox->setCurrentIndex(i);
            return;
        }
    }
    m_languageBox->setCurrentIndex(-1);
    m_languageBox->setEditText(m_selectedName);
}

void CLanguageSelection::ControlsToMembers()
{
    m_selectedName = m_languageBox->currentText();
}

void CLanguageSelection::OnOK()
{
    ControlsToMembers();
    // OK on the name shown at the start keeps what is stored, also when
    // nothing was (which shows as the system's language).
    if (m_selectedName == m_shownName) {
        accept();
        return;
    }
    // Only names stand for a language: a typed section tag would otherwise
    // pick the name before it and store a language that has no table.
    for (qsizetype i = 1; i < m_languageList.size(); i += 2)
        if (m_languageList[i] == m_selectedName)
            m_language = m_languageList[i - 1];
    accept();
}

bool SelectLanguage(PowerClass& config, const CommandUi& ui)
{
    try {
        const QString old = config.ReadSetting(QStringLiteral("Language"));
        CLanguageSelection dialog(ui.parent);
        dialog.SetLanguage(old);
        dialog.SetPrompt(ui.Text(1));
        dialog.SetCaption(ui.Text(215).remove(QLatin1Char('&')));
        dialog.SetSystemDefaultName(ui.Text(860));
        dialog.OnInitDialog();
        ui.prompter.RunDialog(dialog);
        if (dialog.Language() == old)
            return false;
        config.WriteSetting(QStringLiteral("Language"), dialog.Language());
        return true;
    } catch (const FileError& error) {
        ui.ReportFileError(error);
        return false;
    }
}

bool UseQtTranslations(const QString& sectionTag)
{
    static QPointer<QTranslator> installed;
    static QString installedFor;
    const QLocale locale = CTranslation::LocaleOf(sectionTag);
    if (installed && installedFor == locale.name())
        return true;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
    }
    installedFor.clear();
    if (locale.language() == QLocale::English)
        return false;
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
    installedFor = locale.name();
    return true;
}

} // namespace tw
