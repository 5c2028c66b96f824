/*
 * Turns a run's callbacks into lines of JSON. Each callback builds one object and passes it to
 * Write(), which adds the compile number if one is set and puts the line out. The functions at the
 * end build objects keyed by caption; StatisticsJson() serves both the stage_end event and the
 * table of all tabs.
 */
#include "cli/JsonEvents.h"

#include "contracts/OutputSink.h"
#include "driver/Compiler.h"
#include "workspace/PropertyRows.h"

CJsonEvents::CJsonEvents(std::FILE* out, const CCompiler& compiler) : m_Out(out), m_Compiler(compiler) {}

void CJsonEvents::Write(const Json& event)
{
    std::string line;
    // The number is loaded once, so the test and the value written agree even if another thread
    // changes it.
    if (const int number = m_CompileNumber.load(); number > 0 && event.is_object())
    {
        // Members keep their insertion order, so the object is rebuilt to place the number second:
        // {"event": "task", "pane": 2} becomes {"event": "task", "compile": 3, "pane": 2}.
        Json numbered = Json::object();
        for (auto member = event.begin(); member != event.end(); ++member)
        {
            numbered[member.key()] = member.value();
            if (member.key() == "event")
                numbered["compile"] = number;
        }
        line = JsonText(numbered);
    }
    else
        line = JsonText(event);
    // The line is complete by now, so the lock covers just the output and keeps lines from
    // different threads from mixing.
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::fputs(line.c_str(), m_Out);
    std::fputc('\n', m_Out);
    std::fflush(m_Out);
}

void CJsonEvents::OnStageBegin(int stage, double seconds)
{
    Write({{"event", "stage_begin"},
           {"stage", stage},
           {"name", GetPaneCaption(stage)},
           {"time", JsonFigure(seconds)}});
}

void CJsonEvents::OnStageEnd(int stage, double seconds, double duration, const char* result)
{
    Write({{"event", "stage_end"},
           {"stage", stage},
           {"name", GetPaneCaption(stage)},
           {"time", JsonFigure(seconds)},
           {"duration", JsonFigure(duration)},
           {"result", result},
           {"statistics", StatisticsJson(stage, m_Compiler)}});
}

void CJsonEvents::OnProgress(int pane, int percent, double elapsed, std::optional<double> remaining)
{
    // An unknown remaining time is written as null, so the member is present in every progress
    // event.
    Write({{"event", "progress"},
           {"stage", pane},
           {"percent", percent},
           {"elapsed", JsonFigure(elapsed)},
           {"remaining", remaining ? JsonFigure(*remaining) : Json(nullptr)}});
}

void CJsonEvents::OnMessage(int pane, int flags, bool bullet, const std::string& text)
{
    // Red wins when both colour flags are set.
    const char* style = (flags & OUT_RED) ? "error" : ((flags & OUT_BLUE) ? "note" : "plain");
    Write({{"event", "message"}, {"pane", pane}, {"style", style}, {"bullet", bullet}, {"text", text}});
}

void CJsonEvents::OnTaskResult(int pane, bool success)
{
    Write({{"event", "task"}, {"pane", pane}, {"result", success ? "success" : "failure"}});
}

Json StatisticsJson(int tab, const CCompiler& compiler)
{
    // Starting from an object makes a tab without rows {} rather than null.
    Json object = Json::object();
    for (const PropertyRow& row : GetPropertyRows(tab, compiler.GetStatisticsBlocks()))
        object[row.Caption] = row.Value;
    return object;
}

Json AllStatisticsJson(const CCompiler& compiler)
{
    Json object = Json::object();
    for (int tab = 0; tab < PROPERTY_TAB_COUNT; ++tab)
        object[GetPaneCaption(tab)] = StatisticsJson(tab, compiler);
    return object;
}

Json StageTimesJson(const std::vector<CRunSink::StageRecord>& stages)
{
    Json object = Json::object();
    // Should a caption occur twice, the later duration replaces the earlier one.
    for (const CRunSink::StageRecord& stage : stages)
        object[GetPaneCaption(stage.Stage)] = JsonFigure(stage.Duration);
    return object;
}
