/*
 * Writes a coloured version banner, then a plain ready message, to the general pane.
 */
#include "driver/StartupLines.h"

#include "contracts/OutputSink.h"

void WriteStartupLines(COutputSink& sink)
{
    sink.Write(PANE_GENERAL, OUT_BOLD | OUT_BLUE, false, "\r\nKestrin v1.0.0\r\n");
    sink.Write(PANE_GENERAL, 0, true, "Compiler startup successful, awaiting user input.");
}
