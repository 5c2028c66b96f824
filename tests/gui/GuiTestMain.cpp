// The runner of the widget tests: a QApplication on the offscreen platform (real windows under Xvfb
// for the tests built with KESTRIN_GUI_REAL_WINDOWS), then GoogleTest.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
#ifndef KESTRIN_GUI_REAL_WINDOWS
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    // Nothing a test does may reach the user's own settings: every settings file lives in a folder
    // of this run, removed at the end.
    QTemporaryDir settingsHome;
    qputenv("XDG_CONFIG_HOME", QDir(settingsHome.path()).absoluteFilePath("config").toLocal8Bit());
    // The single-instance lock and socket of a test's application go there too.
    const QString runtime = QDir(settingsHome.path()).absoluteFilePath("runtime");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsHome.path());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsHome.path());

    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
