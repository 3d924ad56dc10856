#pragma once

#include <QElapsedTimer>
#include <QString>

#include <memory>

class QProgressDialog;
class QWidget;

namespace tw {

// The progress window of one local copy while animation is on. It shows up
// only when a copy takes a moment, and keeps itself painted while the copy
// runs without letting the user's clicks in (they wait for the next file).
class CopyProgressWindow
{
public:
    explicit CopyProgressWindow(QWidget* parent);
    ~CopyProgressWindow();

    void Started(const QString& source, const QString& target, const QString& caption);
    void Progressed(qint64 done, qint64 total);
    void Finished();
    bool IsActive() const { return m_dialog != nullptr; }

private:
    QWidget* m_parent;
    std::unique_ptr<QProgressDialog> m_dialog;
    QElapsedTimer m_sinceRepaint;
};

} // namespace tw
