#pragma once

#include <QDialog>

namespace tw {

// The about box: banner, program icon, name and version, OK.
class CAboutDlg : public QDialog
{
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

} // namespace tw
