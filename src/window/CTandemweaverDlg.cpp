#include "window/CTandemweaverDlg.h"
#include "settings/ProgramVersion.h"

#include "folders/gui/ProjectCommands.h"
#include "language/gui/CLanguageSelection.h"
#include "platform/FileError.h"
#include "settings/gui/COptionsDlg.h"
#include "ui/DialogUnits.h"
#include "window/Commands.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QValidator>

#include <algorithm>

// The pictures live in this static library; naming them here keeps them
// linked into every program that has the window.
static void loadWindowPictures()
{
    Q_INIT_RESOURCE(tandemweaver);
}

namespace tw {

QString WithoutAccelerators(const QString& text)
{
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&') && ++i == text.size())
            break;
        shown += text.at(i);
    }
    return shown;
}

namespace {

// Digits only, never more than top: unlike QIntValidator, which lets "75"
// stand in a field for 0 to 59 until the field is left.
class DigitsUpTo : public QValidator
{
public:
    DigitsUpTo(qint64 top, QObject* parent) : QValidator(parent), m_top(top) {}
    State validate(QString& input, int&) const override
    {
        if (input.isEmpty())
            return Intermediate;
        qint64 value = 0;
        for (const QChar c : input) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return Invalid;
            value = value * 10 + (c.unicode() - u'0');
            if (value > m_top)
                return Invalid;
        }
        return Acceptable;
    }

private:
    qint64 m_top;
};

} // namespace

namespace {

template <typename T>
T* placed(QWidget* parent, const DialogUnits& du, int x, int y, int w, int h, const char* name)
{
    T* widget = new T(parent);
    widget->setGeometry(du.Rect(x, y, w, h));
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

void setTextIfChanged(QLineEdit* edit, const QString& value)
{
    // Setting an unchanged text would move the cursor of a user who is typing.
    if (edit->text() != value)
        edit->setText(value);
}

} // namespace

CTandemweaverDlg::CTandemweaverDlg(Prompter& prompter, std::unique_ptr<TrayIcon> tray,
                                   std::unique_ptr<TickSource> ticks, QWidget* parent)
    : QDialog(parent), m_appIcon((loadWindowPictures(), QIcon(QStringLiteral(":/images/app.png")))),
      m_engine(m_state, m_translation, *this), m_prompter(prompter),
      m_tray(tray ? std::move(tray) : std::make_unique<SystemTrayIcon>()),
      m_ticks(ticks ? std::move(ticks) : std::make_unique<TimerTickSource>()), m_copyProgress(this)
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(PlainTitle());
    m_tray->SetToolTip(PlainTitle());
    // The window lives in the task bar and in the tray like a main window, not
    // like a dialog of another window.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    buildControls();
    placeControls();
    resize(FirstSize());
    applyColours();
    connectCommands();
    m_optionsDlg = std::make_unique<COptionsDlg>(m_prompter, this);
    m_projects = std::make_unique<ProjectCommands>(
        m_state.m_folders1, m_state.m_folders2, m_state.m_exceptions, m_config, commandUi(),
        [this](const QString& syncInterval, const QString& nextSync, const QString& folders1,
               const QString& folders2, const QString& exceptions) {
            RefreshFolderList(syncInterval, nextSync, folders1, folders2, exceptions);
        });
}

CTandemweaverDlg::~CTandemweaverDlg()
{
    m_ticks->Stop();
    m_tray->Delete();
}

QString CTandemweaverDlg::TitleBase() const
{
    const QString project = m_projects ? m_projects->ProjectPath() : QString();
    if (project.isEmpty())
        return PlainTitle();
    return QFileInfo(project).fileName() + QStringLiteral(" \u2014 ") + PlainTitle();
}

QString CTandemweaverDlg::PlainTitle()
{
    // The caption of the window template with the program's one version; start-up keeps it.
    return QStringLiteral("Quillbrix Tandemweaver ") + ProgramVersion();
}

void CTandemweaverDlg::buildControls()
{
    const DialogUnits du(font());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_menus = new MainMenus(this);
    layout->setMenuBar(m_menus->Bar());

    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    // The controls keep the template's places at its size; placeControls
    // moves them when the window grows or shrinks.
    client->installEventFilter(this);
    m_client = client;
    layout->addWidget(client);

    // The hidden OK and Cancel buttons of the template; Enter and Escape do
    // not end the window (see keyPressEvent).
    m_okButton = placed<QPushButton>(client, du, 363, 7, 50, 16, "okButton");
    m_okButton->setText(QStringLiteral("OK"));
    m_okButton->hide();
    m_cancelButton = placed<QPushButton>(client, du, 363, 25, 50, 16, "cancelButton");
    m_cancelButton->setText(QStringLiteral("Abbrechen"));
    m_cancelButton->hide();

    m_topBanner = placed<QLabel>(client, du, 0, 0, 422, 44, "topBanner");
    m_topBanner->setPixmap(QPixmap(QStringLiteral(":/images/banner-top.png")));
    m_topBanner->setScaledContents(true);

    m_foldersGroup = placed<QGroupBox>(client, du, 7, 49, 404, 109, "foldersGroup");
    m_foldersGroup->setTitle(QStringLiteral("Folders to synchronize"));

    m_folderList = placed<QTreeWidget>(client, du, 17, 63, 385, 69, "folderList");
    m_folderList->setColumnCount(2);
    m_folderList->setRootIsDecorated(false);
    m_folderList->setItemsExpandable(false);
    m_folderList->setUniformRowHeights(true);
    m_folderList->setAllColumnsShowFocus(true);
    m_folderList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_folderList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_folderList->header()->setStretchLastSection(false);
    m_folderList->header()->setSectionsMovable(false);
    // The two sides share the list's width, however wide the window is.
    m_folderList->header()->setSectionResizeMode(QHeaderView::Stretch);
    // For the hint an empty list shows.
    m_folderList->viewport()->installEventFilter(this);

    m_addButton = placed<QPushButton>(client, du, 17, 138, 74, 14, "addButton");
    m_addButton->setText(QStringLiteral("&Add Folders"));
    m_removeButton = placed<QPushButton>(client, du, 98, 138, 74, 14, "removeButton");
    m_removeButton->setText(QStringLiteral("&Remove Folders"));
    m_startButton = placed<QPushButton>(client, du, 262, 138, 140, 14, "startButton");
    m_startButton->setText(QStringLiteral("Start Synchronization now!"));

    m_scheduleGroup = placed<QGroupBox>(client, du, 7, 163, 116, 55, "scheduleGroup");
    m_scheduleGroup->setTitle(QStringLiteral("Synchronize automatically every ..."));
    m_daysEdit = placed<QLineEdit>(client, du, 29, 176, 19, 12, "daysEdit");
    m_hoursEdit = placed<QLineEdit>(client, du, 29, 188, 19, 12, "hoursEdit");
    m_minutesEdit = placed<QLineEdit>(client, du, 29, 200, 19, 12, "minutesEdit");
    m_daysText = placed<QLabel>(client, du, 59, 177, 57, 9, "daysLabel");
    m_daysText->setText(QStringLiteral("days"));
    m_hoursText = placed<QLabel>(client, du, 59, 189, 57, 9, "hoursLabel");
    m_hoursText->setText(QStringLiteral("hours"));
    m_minutesText = placed<QLabel>(client, du, 59, 201, 57, 9, "minutesLabel");
    m_minutesText->setText(QStringLiteral("minutes"));

    m_behaviourGroup = placed<QGroupBox>(client, du, 134, 163, 277, 55, "behaviourGroup");
    m_behaviourGroup->setTitle(QStringLiteral("Synchronization behaviour"));
    m_autostartBox = placed<QCheckBox>(client, du, 142, 179, 260, 12, "autostartBox");
    // Until start-up reads the language: the English texts, so the size the
    // window is shown at is already the one it keeps in English.
    m_autostartBox->setText(QStringLiteral("Start program automatically when I log on"));
    m_confirmBox = placed<QCheckBox>(client, du, 142, 195, 260, 12, "confirmBox");
    m_confirmBox->setText(QStringLiteral("Show a message when synchronization is finished"));

    m_progressBar = placed<QProgressBar>(client, du, 7, 223, 100, 9, "runProgress");
    m_progressBar->setRange(0, 1000);
    m_progressBar->setTextVisible(false);
    m_progressBar->hide();
    m_statusLine = placed<QLabel>(client, du, 150, 222, 260, 11, "statusLine");
    m_statusLine->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_statusLine->setText(QStringLiteral("Synchronization starts, please wait ..."));
    m_watchState = placed<QLabel>(client, du, 7, 222, 140, 11, "watchState");
    m_watchState->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_watchState->hide();

    m_bottomBanner = placed<QLabel>(client, du, 0, 240, 423, 31, "bottomBanner");
    m_bottomBanner->setPixmap(QPixmap(QStringLiteral(":/images/banner-bottom.png")));
    m_bottomBanner->setScaledContents(true);

    // The edits are narrow: keep the digits readable.
    for (QLineEdit* edit : {m_daysEdit, m_hoursEdit, m_minutesEdit}) {
        edit->setAlignment(Qt::AlignRight);
        edit->setTextMargins(0, 0, 0, 0);
    }
    // Digits only, each within what the schedule can hold: the days of the
    // largest interval in minutes, the hours of a day, the minutes of an hour.
    m_daysEdit->setValidator(new DigitsUpTo(1491308, m_daysEdit));
    m_hoursEdit->setValidator(new DigitsUpTo(23, m_hoursEdit));
    m_minutesEdit->setValidator(new DigitsUpTo(59, m_minutesEdit));
}

QSize CTandemweaverDlg::TemplateClientSize() const
{
    const DialogUnits du(font());
    return QSize(du.X(420), du.Y(271));
}

QSize CTandemweaverDlg::FirstSize() const
{
    const QSize menu = m_menus->Bar()->sizeHint();
    const QSize wanted = TemplateClientSize() + QSize(0, menu.height());
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return wanted;
    // The frame is not known before the window manager has framed the window:
    // a title bar and a border are kept free so that the frame fits too.
    const int titleBar = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
    const int border = 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    const QSize room = screen->availableGeometry().size() - QSize(border, titleBar + border);
    return wanted.boundedTo(room).expandedTo(minimumSizeHint());
}

bool CTandemweaverDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_client && event->type() == QEvent::Resize)
        placeControls();
    // Drawn before the list draws its rows, below the last of them.
    if (event->type() == QEvent::Paint && m_folderList && watched == m_folderList->viewport())
        paintFolderListHint();
    return QDialog::eventFilter(watched, event);
}

void CTandemweaverDlg::placeControls()
{
    // The template's places (in dialog units) at its size; what the window has
    // more or less goes to the folder list, the right-hand controls move with
    // the right edge and the lower ones with the bottom. A text longer than
    // its template width (another language, another font) widens its control,
    // and the window's minimum size keeps every text whole.
    const DialogUnits du(font());
    const QSize base = TemplateClientSize();
    const auto hintWidth = [](const QWidget* w) { return w->sizeHint().width(); };
    // A button's text is drawn inside the style's contents rectangle, which
    // some styles keep narrower than the size hint allows for.
    const auto buttonWidth = [](QPushButton* b, int templateWidth) {
        QStyleOptionButton option;
        option.initFrom(b);
        option.text = b->text();
        option.rect.setWidth(templateWidth);
        const QRect contents = b->style()->subElementRect(QStyle::SE_PushButtonContents, &option, b);
        const int text = QFontMetrics(b->font()).horizontalAdvance(WithoutAccelerators(b->text()));
        return std::max({templateWidth, b->sizeHint().width(), text + templateWidth - contents.width()});
    };
    const auto titleWidth = [&du](const QGroupBox* g) {
        return QFontMetrics(g->font()).horizontalAdvance(g->title()) + du.X(10);
    };

    const int addWidth = buttonWidth(m_addButton, du.X(74));
    const int removeWidth = buttonWidth(m_removeButton, du.X(74));
    const int startWidth = buttonWidth(m_startButton, du.X(140));
    const int removeLeft = du.X(17) + addWidth + du.X(7);

    int labelWidth = du.X(57);
    for (const QLabel* label : {m_daysText, m_hoursText, m_minutesText})
        labelWidth = qMax(labelWidth, QFontMetrics(label->font()).horizontalAdvance(label->text()));
    const int scheduleWidth =
        std::max({du.X(116), titleWidth(m_scheduleGroup), du.X(59 - 7) + labelWidth + du.X(7)});
    const int behaviourLeft = du.X(7) + scheduleWidth + du.X(11);
    int boxWidth = 0;
    for (const QCheckBox* box : {m_autostartBox, m_confirmBox})
        boxWidth = qMax(boxWidth, hintWidth(box));

    // The least the width may give up: the start button stays right of the
    // other two, the check boxes and group titles stay whole, the list keeps
    // room for a few letters.
    int minWidth = base.width() - du.X(385 - 80);
    minWidth = qMax(minWidth, removeLeft + removeWidth + du.X(7) + startWidth + du.X(420 - 402));
    minWidth = qMax(minWidth, behaviourLeft + du.X(8) + boxWidth + du.X(9) + du.X(420 - 411));
    minWidth = qMax(minWidth, behaviourLeft + titleWidth(m_behaviourGroup) + du.X(420 - 411));
    minWidth = qMax(minWidth, du.X(7) + titleWidth(m_foldersGroup) + du.X(420 - 411));
    const int minHeight = base.height() - du.Y(69 - 28);
    const QSize minimum(minWidth, minHeight);
    if (m_client->minimumSize() != minimum)
        m_client->setMinimumSize(minimum);

    const int dx = qMax(m_client->width(), minWidth) - base.width();
    const int dy = qMax(m_client->height(), minHeight) - base.height();
    const auto at = [&du](int x, int y, int w, int h) { return du.Rect(x, y, w, h); };
    const auto moved = [](QRect r, int x, int y, int w, int h) { return r.adjusted(x, y, x + w, y + h); };

    m_topBanner->setGeometry(moved(at(0, 0, 422, 44), 0, 0, dx, 0));
    m_foldersGroup->setGeometry(moved(at(7, 49, 404, 109), 0, 0, dx, dy));
    m_folderList->setGeometry(moved(at(17, 63, 385, 69), 0, 0, dx, dy));
    const QRect buttons = at(17, 138, 74, 14).translated(0, dy);
    m_addButton->setGeometry(QRect(buttons.left(), buttons.top(), addWidth, buttons.height()));
    m_removeButton->setGeometry(QRect(removeLeft, buttons.top(), removeWidth, buttons.height()));
    m_startButton->setGeometry(
        QRect(du.X(402) + dx - startWidth, buttons.top(), startWidth, buttons.height()));

    const QRect schedule = at(7, 163, 116, 55).translated(0, dy);
    m_scheduleGroup->setGeometry(QRect(schedule.topLeft(), QSize(scheduleWidth, schedule.height())));
    int row = 0;
    for (QLineEdit* edit : {m_daysEdit, m_hoursEdit, m_minutesEdit})
        edit->setGeometry(at(29, 176 + 12 * row++, 19, 12).translated(0, dy));
    row = 0;
    for (QLabel* label : {m_daysText, m_hoursText, m_minutesText}) {
        const QRect r = at(59, 177 + 12 * row++, 57, 9).translated(0, dy);
        label->setGeometry(QRect(r.topLeft(), QSize(labelWidth, r.height())));
    }
    const QRect behaviour = moved(at(134, 163, 277, 55), 0, dy, dx, 0);
    m_behaviourGroup->setGeometry(QRect(QPoint(behaviourLeft, behaviour.top()), behaviour.bottomRight()));
    row = 0;
    for (QCheckBox* box : {m_autostartBox, m_confirmBox}) {
        const QRect r = at(142, 179 + 16 * row++, 260, 12).translated(0, dy);
        box->setGeometry(
            QRect(QPoint(behaviourLeft + du.X(8), r.top()), QPoint(behaviour.right() - du.X(9), r.bottom())));
    }
    // The status line has the whole width: the progress of a run is told in words.
    m_statusRow = moved(at(7, 222, 404, 11), 0, dy, dx, 0);
    m_barPlace = at(7, 223, 100, 9).translated(0, dy);
    placeStatusRow();
    m_bottomBanner->setGeometry(moved(at(0, 240, 423, 31), 0, dy, dx, 0));
}

void CTandemweaverDlg::placeStatusRow()
{
    const int gap = DialogUnits(font()).X(4);
    const QRect row = m_statusRow;
    // Whether changes are watched is told at the row's left end, in the room
    // the status line leaves: the status line says what the user must know
    // (how the last run ended); the watching state is shortened instead, and
    // its tool tip has it whole. While a run goes the bar is there instead.
    const QFontMetrics metrics(m_watchState->font());
    const int statusNeed = QFontMetrics(m_statusLine->font()).horizontalAdvance(m_statusLine->text());
    // A pixel more than the whole text's width: widths are rounded.
    const int need = metrics.horizontalAdvance(m_watchText) + 1;
    const int room = qMin(need, row.width() - statusNeed - gap);
    // Too short to say anything, it says nothing.
    const bool watchShown =
        m_watchShown && !m_progressShown &&
        room >= metrics.horizontalAdvance(QStringLiteral("\u2026")) + 4 * metrics.averageCharWidth();
    m_watchState->setVisible(watchShown);
    if (watchShown) {
        m_watchState->setText(room >= need ? m_watchText
                                           : metrics.elidedText(m_watchText, Qt::ElideRight, room));
        m_watchState->setGeometry(QRect(row.topLeft(), QSize(room, row.height())));
        m_statusLine->setGeometry(QRect(QPoint(row.left() + room + gap, row.top()), row.bottomRight()));
    } else if (m_progressShown) {
        // While a run goes the bar takes the row's left end.
        m_progressBar->setGeometry(m_barPlace);
        m_statusLine->setGeometry(QRect(QPoint(m_barPlace.right() + gap, row.top()), row.bottomRight()));
    } else {
        m_statusLine->setGeometry(row);
    }
}

void CTandemweaverDlg::followLanguage()
{
    UseQtTranslations(m_translation.SectionTag());
    placeControls();
    // The first size depends on what the language's texts need, and the
    // window is shown before start-up reads the language: its first labelling
    // sets the size again. Later changes of language keep the user's size.
    if (!m_firstSizeTaken) {
        m_firstSizeTaken = true;
        // The window's minimum follows the new texts now, not at the next
        // layout pass, or it would hold the window at the old texts' size.
        layout()->activate();
        resize(FirstSize());
    }
}

void CTandemweaverDlg::applyColours()
{
    // The window and every control on it have a white background.
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::Base, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);

    QPalette status = m_statusLine->palette();
    status.setColor(QPalette::WindowText, QColor(0, 0, 128));
    m_statusLine->setPalette(status);
    for (QLabel* label : {m_daysText, m_hoursText, m_minutesText}) {
        QPalette black = label->palette();
        black.setColor(QPalette::WindowText, Qt::black);
        label->setPalette(black);
    }
}

void CTandemweaverDlg::connectCommands()
{
    const auto command = [this](int number, void (CTandemweaverDlg::*handler)()) {
        connect(m_menus->Action(number), &QAction::triggered, this,
                [this, handler] { RunCommand([this, handler] { (this->*handler)(); }); });
    };
    command(CmdOpenProject, &CTandemweaverDlg::OnOpenProject);
    command(CmdSaveProject, &CTandemweaverDlg::OnSaveProject);
    command(CmdSaveProjectAs, &CTandemweaverDlg::OnSaveProjectAs);
    command(CmdMinimizeToTray, &CTandemweaverDlg::MinimizeToTray);
    command(CmdStartSynchronization, &CTandemweaverDlg::StartSynchronization);
    command(CmdLanguageSelection, &CTandemweaverDlg::OnLanguageSelection);
    command(CmdExit, &CTandemweaverDlg::OnExit);
    command(CmdOptions, &CTandemweaverDlg::OnOptions);
    command(CmdFolder1Master, &CTandemweaverDlg::OnSetFolder1Master);
    command(CmdFolder2Master, &CTandemweaverDlg::OnSetFolder2Master);
    command(CmdRemoveMaster, &CTandemweaverDlg::OnRemoveMasterFlag);
    command(CmdEditPair, &CTandemweaverDlg::OnEditPair);
    command(CmdShowHistory, &CTandemweaverDlg::OnShowHistory);
    command(CmdPrintHistory, &CTandemweaverDlg::OnPrintHistory);
    command(CmdClearHistory, &CTandemweaverDlg::OnClearHistory);
    command(CmdSynchronizationCheck, &CTandemweaverDlg::RunSynchronizationCheck);
    command(CmdUndoLastRun, &CTandemweaverDlg::OnUndoLastRun);
    command(CmdShowVersions, &CTandemweaverDlg::OnShowVersions);
    command(CmdTrayUndoLastRun, &CTandemweaverDlg::OnUndoLastRun);
    command(CmdTraySynchronize, &CTandemweaverDlg::StartSynchronization);
    command(CmdShowHelp, &CTandemweaverDlg::OnShowHelp);
    command(CmdWebsite, &CTandemweaverDlg::OnWebsite);
    command(CmdAbout, &CTandemweaverDlg::OnAbout);
    command(CmdTrayRestore, &CTandemweaverDlg::RestoreFromTray);
    command(CmdTrayExit, &CTandemweaverDlg::OnTrayExit);
    connect(m_menus->TrayMenu(), &QMenu::aboutToShow, this, &CTandemweaverDlg::OnTrayMenuAboutToShow);

    const auto button = [this](QAbstractButton* b, void (CTandemweaverDlg::*handler)()) {
        connect(b, &QAbstractButton::clicked, this,
                [this, handler] { RunCommand([this, handler] { (this->*handler)(); }); });
    };
    button(m_addButton, &CTandemweaverDlg::OnAddFolders);
    button(m_removeButton, &CTandemweaverDlg::OnRemoveFolders);
    connect(m_folderList, &QTreeWidget::itemDoubleClicked, this,
            [this] { RunCommand([this] { OnEditPair(); }); });
    m_folderList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_folderList, &QWidget::customContextMenuRequested, this, &CTandemweaverDlg::ShowFolderListMenu);
    button(m_startButton, &CTandemweaverDlg::StartSynchronization);
    button(m_autostartBox, &CTandemweaverDlg::OnAutostartClicked);
    button(m_confirmBox, &CTandemweaverDlg::OnConfirmClicked);
    button(m_okButton, &CTandemweaverDlg::OnOK);
    button(m_cancelButton, &CTandemweaverDlg::OnCancel);

    for (QLineEdit* edit : {m_daysEdit, m_hoursEdit, m_minutesEdit})
        connect(edit, &QLineEdit::textChanged, this, [this] {
            if (!m_transferring)
                RunCommand([this] { RecomputeSchedule(); });
        });

    auto* help = new QShortcut(QKeySequence::HelpContents, this);
    connect(help, &QShortcut::activated, this, [this] { RunCommand([this] { OnShowHelp(); }); });
}

void CTandemweaverDlg::TransferToControls()
{
    const bool wasTransferring = m_transferring;
    m_transferring = true;
    m_statusLine->setText(statusLineText());
    if (m_watchShown)
        placeStatusRow();
    setTextIfChanged(m_daysEdit, m_intervalDays);
    setTextIfChanged(m_hoursEdit, m_intervalHours);
    setTextIfChanged(m_minutesEdit, m_intervalMinutes);
    m_autostartBox->setChecked(m_autostart);
    m_daysText->setText(m_daysLabel);
    m_hoursText->setText(m_hoursLabel);
    m_minutesText->setText(m_minutesLabel);
    m_confirmBox->setChecked(m_state.m_confirmWhenDone);
    m_transferring = wasTransferring;
}

void CTandemweaverDlg::TransferFromControls()
{
    // The statics only ever show their members, so only what the user can
    // change comes back.
    m_intervalDays = m_daysEdit->text();
    m_intervalHours = m_hoursEdit->text();
    m_intervalMinutes = m_minutesEdit->text();
    m_autostart = m_autostartBox->isChecked();
    m_state.m_confirmWhenDone = m_confirmBox->isChecked();
}

void CTandemweaverDlg::showRunProgressBar(bool shown)
{
    if (m_progressShown == shown)
        return;
    m_progressShown = shown;
    m_progressBar->setValue(0);
    m_progressBar->setVisible(shown);
    placeControls();
}

void CTandemweaverDlg::RunCommand(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const FileError& error) {
        ReportFileError(error);
    }
}

void CTandemweaverDlg::ReportFileError(const FileError& error)
{
    m_prompter.Message(this, error.message(), QStringLiteral("Quillbrix Tandemweaver"),
                       Prompter::Icon::Critical, Prompter::Buttons::Ok);
}

void CTandemweaverDlg::closeEvent(QCloseEvent* event)
{
    // The window ends through CloseMainWindow, which may have to wait for a run.
    event->ignore();
    RunCommand([this] { CloseMainWindow(); });
}

void CTandemweaverDlg::keyPressEvent(QKeyEvent* event)
{
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    if (mods == Qt::NoModifier) {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // A focused push button takes Enter itself. In a field, Enter only
            // commits what was typed: ending the program (and its schedule)
            // on a key meant for the field lost users their scheduled runs.
            RunCommand([this] { TransferFromControls(); });
            return;
        case Qt::Key_Escape:
            // Only deliberate actions end the program: the close box, File >
            // Exit and the tray's exit.
            return;
        default:
            break;
        }
    }
    QDialog::keyPressEvent(event);
}

void CTandemweaverDlg::reject()
{
    // Reached by Escape through QDialog's own handling; it ends nothing.
}

void CTandemweaverDlg::accept()
{
    OnOK();
}

} // namespace tw
