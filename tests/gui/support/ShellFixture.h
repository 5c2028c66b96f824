#pragma once

#include "gui/shell/DocManager.h"
#include "gui/shell/MainWindow.h"
#include "gui/view/CompilerDoc.h"
#include "tests/gui/support/ScriptedPrompt.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// The shell tests' world: a scripted prompt, settings in a file of a temporary folder (never the
// user's), the workspace manager and the main window over them.
class ShellFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        settings = std::make_unique<QSettings>(folder.filePath("Kestrin.ini"), QSettings::IniFormat);
        docs = std::make_unique<CDocManager>(prompt, *settings);
        window = std::make_unique<CMainWindow>(*docs, prompt);
    }
    void TearDown() override
    {
        // Whatever a test left compiling is stopped before the windows go.
        for (const auto& doc : docs->GetDocuments())
            doc->StopAndWait();
        window.reset();
        docs.reset();
        EXPECT_TRUE(prompt.AllAnswered());
    }

    CScriptedPrompt prompt;
    QTemporaryDir folder;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<CDocManager> docs;
    std::unique_ptr<CMainWindow> window;
};
