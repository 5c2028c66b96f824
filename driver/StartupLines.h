#pragma once

class COutputSink;

// The lines a front end writes to the general pane when its log panes are created, before any
// compile: the program's banner (bold blue, no bullet), then "Compiler startup successful,
// awaiting user input." (bulleted). The desktop view writes them once its log window exists, the
// command line before it starts the run, so both panes start the same way.
void WriteStartupLines(COutputSink& sink);
