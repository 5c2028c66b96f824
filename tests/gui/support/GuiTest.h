#pragma once

#include "gui/view/CompilerDoc.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

// Helpers of the document, view and log window tests.

// Runs the event loop until the document's run (if any) and the recompile a save asked for have ended;
// false after timeoutSeconds.
// A real event loop, as in the application: it wakes for each sink call of the worker.
inline bool WaitUntilIdle(CCompilerDoc& doc, int timeoutSeconds = 300)
{
    // A save that came during a run starts its recompile only once the run's end has been handled.
    const auto idle = [&] { return !doc.IsCompiling() && !doc.IsRecompilePending(); };
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop,
                     [&]()
                     {
                         if (idle() || clock.elapsed() > timeoutSeconds * 1000LL)
                             loop.quit();
                     });
    poll.start(2);
    if (!idle())
        loop.exec();
    QCoreApplication::processEvents(); // the status poll reports the end
    return idle();
}

// A path of the source tree (examples/rooms.kwp, ...).
inline std::string SourcePath(const std::string& relative)
{
    return std::string(KESTRIN_SOURCE_DIR) + "/" + relative;
}
