#pragma once

#include "cli/RunSink.h"

#include <cstdio>
#include <mutex>
#include <string>

class CCompiler;

// The --json event stream: one JSON object per line on the output, flushed as it is written, so
// that scripts and editors can follow a compile without reading the log text. Every object has an
// "event" member: "stage_begin", "progress", "diagnostic", "stage_end" (the stage's statistics
// with the property list's captions) and, written by the command at the end, "summary".
class CJsonEvents : public CRunObserver
{
public:
    // compiler is read for the statistics of a stage that ends; it must outlive this object.
    CJsonEvents(std::FILE* out, const CCompiler& compiler);

    void OnStageBegin(int stage, double seconds) override;
    void OnStageEnd(int stage, double seconds, double duration, const char* result) override;
    void OnProgress(int pane, int percent) override;
    void OnMessage(int pane, int flags, const std::string& text) override;

    // Writes one line (a JSON object built by the caller).
    void WriteLine(const std::string& json);

private:
    std::FILE* m_Out;
    const CCompiler& m_Compiler;
    std::mutex m_Mutex;
};

// The statistics of one property-list tab as a JSON object: {"Scene Brushes": 3, ...}.
std::string StatisticsJson(int tab, const CCompiler& compiler);
// Every tab: {"General": {...}, "Hidden Surface Removal": {...}, ...}.
std::string AllStatisticsJson(const CCompiler& compiler);
