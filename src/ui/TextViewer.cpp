/*
 * Builds a non-modal window with a note, a content widget it takes over, and copy-path and close
 * buttons, sized from its font. Show replaces any earlier viewer of the same object name under the
 * same parent, and closing a viewer deletes it.
 */
#include "ui/TextViewer.h"

#include "ui/CommandUi.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tw {

namespace {
constexpr int CopyPathText = 1041;
constexpr int CloseText = 1042;
// Room for a history line with two paths, and a screenful of them.
constexpr int ColumnsShown = 100;
constexpr int RowsShown = 32;
} // namespace

TextViewer::TextViewer(const CommandUi& ui, const QString& name, const QString& title, const QString& path,
                       const QString& note, QWidget* content)
    : QDialog(ui.parent), m_note(new QLabel(note, this)), m_content(content),
      m_copyPath(new QPushButton(ui.Text(CopyPathText), this)),
      m_close(new QPushButton(ui.Text(CloseText), this))
{
    setObjectName(name);
    setWindowTitle(title);
    setModal(false);
    // Closing frees the window, so a caller must not keep the pointer past a close.
    setAttribute(Qt::WA_DeleteOnClose);
    setSizeGripEnabled(true);

    m_note->setWordWrap(true);
    m_note->setTextFormat(Qt::PlainText);
    m_note->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(m_copyPath, QDialogButtonBox::ActionRole);
    buttons->addButton(m_close, QDialogButtonBox::RejectRole);
    m_close->setDefault(true);
    // path is captured by value, so the button still copies it after the caller's string is gone.
    connect(m_copyPath, &QPushButton::clicked, this, [path] { QGuiApplication::clipboard()->setText(path); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_note);
    content->setParent(this);
    // Stretch factor 1 gives the content all the height the note and buttons leave.
    layout->addWidget(content, 1);
    layout->addWidget(buttons);

    const QFontMetrics metrics(font());
    // With an average character width of 7 and a line height of 16 pixels, this gives 700 by 512.
    resize(metrics.averageCharWidth() * ColumnsShown, metrics.height() * RowsShown);
}

void TextViewer::Show(TextViewer* viewer)
{
    QWidget* const parent = viewer->parentWidget();
    QList<TextViewer*> shown;
    if (parent) {
        // Only direct children of the parent are searched. Without a parent, top-level viewers
        // that have no parent are compared by name.
        shown = parent->findChildren<TextViewer*>(viewer->objectName(), Qt::FindDirectChildrenOnly);
    } else {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* other = qobject_cast<TextViewer*>(window);
                other && !other->parentWidget() && other->objectName() == viewer->objectName())
                shown << other;
    }
    // The viewer itself may be among those found, so it is skipped; each other one is deleted at
    // once.
    for (TextViewer* other : shown)
        if (other != viewer)
            delete other;
    viewer->show();
    viewer->raise();
    viewer->activateWindow();
}

} // namespace tw
