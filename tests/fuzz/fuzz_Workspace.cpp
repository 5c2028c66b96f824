// Workspace files are edited by hand and come from anywhere: the reader must take any bytes.
// The prompt answers as the command line does (never relocates a scene).
#include "workspace/RefusingPrompt.h"
#include "workspace/Workspace.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    CRefusingPrompt prompt;
    Workspace workspace;
    if (ReadWorkspaceText(text, "/nonexistent/fuzz/a.kwp", workspace, prompt) == WORKSPACE_READ_OK)
    {
        // What was read must format and read back to the same settings.
        const std::string written = FormatWorkspace("", workspace.Settings);
        Workspace again;
        if (ReadWorkspaceText(written, "/nonexistent/fuzz/a.kwp", again, prompt) != WORKSPACE_READ_OK ||
            FormatWorkspace("", again.Settings) != written)
            __builtin_trap();
    }
    return 0;
}
