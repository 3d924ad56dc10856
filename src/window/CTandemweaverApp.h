#pragma once

#include <QApplication>
#include <QStringList>

namespace tw {

// The application: shows the main window and ends when the main window ends.
class CTandemweaverApp : public QApplication
{
    Q_OBJECT

public:
    CTandemweaverApp(int& argc, char** argv);

    // Runs the main window to its end; the program's exit status.
    int InitInstance();

    // The project file named on the command line (what is left once Qt has
    // taken its own options), or empty. A file: address, as some desktops
    // pass for a double-clicked file, becomes its local path.
    static QString ProjectArgument(const QStringList& arguments);
};

} // namespace tw
