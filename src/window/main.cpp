// tandemweaver: the Quillbrix Tandemweaver window.
#include "window/CTandemweaverApp.h"

int main(int argc, char** argv)
{
    tw::CTandemweaverApp app(argc, argv);
    return app.InitInstance();
}
