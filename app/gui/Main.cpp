// kestrin-gui [FILE.kwp]: the desktop application.
#include "app/gui/MainWindow.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    CMainWindow window;
    window.show();
    return app.exec();
}
