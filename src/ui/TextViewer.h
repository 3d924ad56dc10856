#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace tw {

struct CommandUi;

// A window of the program's own that shows a file the desktop could not open:
// a note saying why, with a button that puts the file's path on the clipboard,
// above the file's content. It is not modal, so it stays open beside the
// window that opened it; closing it deletes it.
class TextViewer : public QDialog
{
    Q_OBJECT

public:
    // content shows the file; the viewer takes it. name is the object name,
    // one viewer of a name to a parent.
    TextViewer(const CommandUi& ui, const QString& name, const QString& title, const QString& path,
               const QString& note, QWidget* content);

    QLabel* Note() const { return m_note; }
    QWidget* Content() const { return m_content; }
    QPushButton* CopyPathButton() const { return m_copyPath; }
    QPushButton* CloseButton() const { return m_close; }

    // Shows the viewer in place of one of the same name that its parent shows
    // already, so a command given twice leaves one window.
    static void Show(TextViewer* viewer);

private:
    QLabel* m_note;
    QWidget* m_content;
    QPushButton* m_copyPath;
    QPushButton* m_close;
};

} // namespace tw
