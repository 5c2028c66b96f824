// kestrin-gui-icons FOLDER: writes the icon theme files of the application and of its workspace
// documents, drawn by the same code as the icons the program shows, as
// FOLDER/hicolor/NxN/apps/kestrin-gui.png and
// FOLDER/hicolor/NxN/mimetypes/application-vnd.kestrin.document.png.
#include "gui/shell/Icons.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    // Drawing needs no screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: kestrin-gui-icons FOLDER\n");
        return 2;
    }
    const QDir root(QString::fromLocal8Bit(argv[1]));
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
    {
        const QString folder = root.filePath(QStringLiteral("hicolor/%1x%1").arg(size));
        const QString app = folder + "/apps/kestrin-gui.png";
        const QString doc = folder + "/mimetypes/application-vnd.kestrin.document.png";
        if (!QDir().mkpath(folder + "/apps") || !QDir().mkpath(folder + "/mimetypes") ||
            !DrawApplicationIcon(size).save(app, "PNG") || !DrawDocumentIcon(size).save(doc, "PNG"))
        {
            std::fprintf(stderr, "kestrin-gui-icons: cannot write the icons of size %d\n", size);
            return 1;
        }
    }
    return 0;
}
