#include "language/gui/CLanguageSelection.h"

#include "platform/FileError.h"
#include "platform/TextFile.h"
#include "ui/CommandUi.h"
#include "ui/Prompter.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace tw {

namespace {

const QString SystemDefaultName = QStringLiteral("System default language");
constexpr qsizetype SectionTagLength = 6;
constexpr qsizetype NameColumn = 6;

bool isSectionTag(const QString& line)
{
    return line.size() == SectionTagLength && line.startsWith(QLatin1Char('['));
}

} // namespace

CLanguageSelection::CLanguageSelection(QWidget* parent)
    : QDialog(parent), m_promptGroup(new QGroupBox(QStringLiteral("Please select your language"), this)),
      m_languageBox(new QComboBox(m_promptGroup)), m_okButton(new QPushButton(QStringLiteral("OK"), this))
{
    setObjectName(QStringLiteral("CLanguageSelection"));
    setWindowTitle(QStringLiteral("Language Selection"));
    m_languageBox->setEditable(true);
    m_languageBox->setInsertPolicy(QComboBox::NoInsert);

    auto* group = new QVBoxLayout(m_promptGroup);
    group->addWidget(m_languageBox);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_okButton);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_promptGroup);
    layout->addLayout(buttons);

    m_okButton->setDefault(true);
    connect(m_okButton, &QPushButton::clicked, this, &CLanguageSelection::OnOK);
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
    m_languageBox->addItems(names);

    m_selectedName = SystemDefaultName;
    for (qsizetype i = 0; i + 1 < m_languageList.size(); ++i)
        if (m_languageList[i] == m_language)
            m_selectedName = m_languageList[i + 1];
    MembersToControls();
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

} // namespace tw
