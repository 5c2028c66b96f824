#pragma once

#include "cli/Json.h"
#include "cli/RunSink.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

class CCompiler;

// The --json event stream: one JSON object per line on the output, flushed as it is written, so that
// scripts and editors can follow a compile without reading the log text. docs/json-events.md lists every
// event and member; JSON_EVENTS_SCHEMA, in the "start" event, changes when an event or member changes
// meaning or goes away.
inline constexpr int JSON_EVENTS_SCHEMA = 1;

class CJsonEvents : public CRunObserver
{
public:
    // compiler is read for the statistics of a stage that ends; it must outlive this object.
    CJsonEvents(std::FILE* out, const CCompiler& compiler);

    void OnStageBegin(int stage, double seconds) override;
    void OnStageEnd(int stage, double seconds, double duration, const char* result) override;
    void OnProgress(int pane, int percent, double elapsed, std::optional<double> remaining) override;
    void OnMessage(int pane, int flags, bool bullet, const std::string& text) override;
    void OnTaskResult(int pane, bool success) override;

    // Writes one event (an object with its "event" member first).
    void Write(const Json& event);
    // From now on every event says which compile it belongs to ("compile": number, after "event"), as
    // kestrin watch numbers its compiles; 0 (the default) writes no number.
    void SetCompileNumber(int number) { m_CompileNumber = number; }

private:
    std::FILE* m_Out;
    const CCompiler& m_Compiler;
    std::mutex m_Mutex;
    std::atomic<int> m_CompileNumber{0};
};

// The statistics of one property-list tab: {"Scene Brushes": 3, ...}.
Json StatisticsJson(int tab, const CCompiler& compiler);
// Every tab: {"General": {...}, "Hidden Surface Removal": {...}, ...}.
Json AllStatisticsJson(const CCompiler& compiler);
// The seconds of each stage that ran, by its caption: {"Hidden Surface Removal": 0.0123, ...}; the
// statistics file holds it as its member STAGE_TIMES_MEMBER, after the tabs.
inline constexpr const char* STAGE_TIMES_MEMBER = "Stage Times";
Json StageTimesJson(const std::vector<CRunSink::StageRecord>& stages);
