/*
 * Builds the folder-type dialog: two word-wrapped text labels, a group of three radio buttons and
 * Cancel/OK. The caller fills the members through the header's setters, then OnInitDialog relabels
 * the controls from the text table and MembersToControls shows the texts, the step and the preset
 * type. OK runs ControlsToMembers before accepting, so SelectedType holds the choice once the
 * dialog returns; Cancel rejects without touching the members, so SelectedType keeps the preset.
 * The second-step flag both hides the excepted choice and keeps either direction from yielding
 * ExceptedFolder.
 */
#include "folders/gui/CWhatFolderType.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace tw {

// Except OK's, the texts given here are replaced when OnInitDialog runs. The radios share the
// group box as parent, so Qt keeps them mutually exclusive.
CWhatFolderType::CWhatFolderType(QWidget* parent)
    : QDialog(parent), m_upperLabel(new QLabel(QStringLiteral("Statisch"), this)),
      m_lowerLabel(new QLabel(QStringLiteral("Statisch"), this)),
      m_typeGroup(new QGroupBox(QStringLiteral("Type of folder"), this)),
      m_localRadio(new QRadioButton(
          QStringLiteral("Add folder from your local machine, external drive or network drive"),
          m_typeGroup)),
      m_ftpRadio(new QRadioButton(QStringLiteral("Add ftp folder"), m_typeGroup)),
      m_exceptedRadio(new QRadioButton(QStringLiteral("Add local folder to be excepted from synchronization"),
                                       m_typeGroup)),
      m_cancelButton(new QPushButton(QStringLiteral("Abbrechen"), this)),
      m_okButton(new QPushButton(QStringLiteral("OK"), this))
{
    setObjectName(QStringLiteral("CWhatFolderType"));
    setWindowTitle(QStringLiteral("Quillbrix Tandemweaver"));
    m_upperLabel->setWordWrap(true);
    m_lowerLabel->setWordWrap(true);

    auto* radios = new QVBoxLayout(m_typeGroup);
    radios->addWidget(m_localRadio);
    radios->addWidget(m_ftpRadio);
    radios->addWidget(m_exceptedRadio);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_okButton);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_upperLabel);
    layout->addWidget(m_lowerLabel);
    layout->addWidget(m_typeGroup);
    layout->addLayout(buttons);

    // Enter goes through OnOK and stores the choice; Cancel goes straight to reject.
    m_okButton->setDefault(true);
    connect(m_okButton, &QPushButton::clicked, this, &CWhatFolderType::OnOK);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void CWhatFolderType::SetTexts(const QString& upperText, const QString& lowerText)
{
    // Only stored; the labels show them at the next MembersToControls, so call this before
    // OnInitDialog.
    m_upperText = upperText;
    m_lowerText = lowerText;
}

void CWhatFolderType::OnInitDialog()
{
    // Each showing starts undecided, as a fresh modal run would.
    setResult(QDialog::Rejected);
    // The OK button keeps its constructor text; only the controls below take text from the table.
    m_translation.LoadLanguage();
    m_typeGroup->setTitle(m_translation.GetText(180));
    m_localRadio->setText(m_translation.GetText(182));
    m_ftpRadio->setText(m_translation.GetText(184));
    m_exceptedRadio->setText(m_translation.GetText(800));
    m_cancelButton->setText(m_translation.GetText(186));
    MembersToControls();
}

void CWhatFolderType::MembersToControls()
{
    m_upperLabel->setText(m_upperText);
    m_lowerLabel->setText(m_lowerText);
    m_exceptedRadio->setVisible(!m_secondStep);
    switch (m_selectedType) {
    case FtpFolder:
        m_ftpRadio->setChecked(true);
        break;
    case ExceptedFolder:
        // A hidden choice cannot stay chosen.
        (m_secondStep ? m_localRadio : m_exceptedRadio)->setChecked(true);
        break;
    // Reached by LocalFolder and by any other int, since the preset type is a plain int.
    default:
        m_localRadio->setChecked(true);
        break;
    }
}

void CWhatFolderType::ControlsToMembers()
{
    // The FTP radio is checked first; a checked excepted radio counts only outside the second
    // step, so a hidden one yields LocalFolder.
    if (m_ftpRadio->isChecked())
        m_selectedType = FtpFolder;
    else if (m_exceptedRadio->isChecked() && !m_secondStep)
        m_selectedType = ExceptedFolder;
    else
        m_selectedType = LocalFolder;
}

QString CWhatFolderType::UpperText() const
{
    // What the label shows, i.e. the text as of the last MembersToControls, not a SetTexts call
    // made since.
    return m_upperLabel->text();
}

QString CWhatFolderType::LowerText() const
{
    return m_lowerLabel->text();
}

void CWhatFolderType::OnOK()
{
    ControlsToMembers();
    accept();
}

} // namespace tw
