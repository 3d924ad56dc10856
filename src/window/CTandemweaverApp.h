#pragma once

#include <QApplication>

namespace tw {

// The application: shows the main window and ends when the main window ends.
class CTandemweaverApp : public QApplication
{
    Q_OBJECT

public:
    CTandemweaverApp(int& argc, char** argv);

    // Runs the main window to its end; the program's exit status.
    int InitInstance();
};

} // namespace tw
