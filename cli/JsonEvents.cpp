#include "cli/JsonEvents.h"

#include "app/PropertyRows.h"
#include "cli/JsonWriter.h"
#include "contracts/OutputSink.h"
#include "driver/Compiler.h"

CJsonEvents::CJsonEvents(std::FILE* out, const CCompiler& compiler) : m_Out(out), m_Compiler(compiler) {}

void CJsonEvents::WriteLine(const std::string& json)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::fputs(json.c_str(), m_Out);
    std::fputc('\n', m_Out);
    std::fflush(m_Out);
}

void CJsonEvents::OnStageBegin(int stage, double seconds)
{
    WriteLine(CJsonObject()
                  .Add("event", "stage_begin")
                  .Add("stage", stage)
                  .Add("name", GetPaneCaption(stage))
                  .Add("time", seconds)
                  .Str());
}

void CJsonEvents::OnStageEnd(int stage, double seconds, double duration, const char* result)
{
    WriteLine(CJsonObject()
                  .Add("event", "stage_end")
                  .Add("stage", stage)
                  .Add("name", GetPaneCaption(stage))
                  .Add("time", seconds)
                  .Add("duration", duration)
                  .Add("result", result)
                  .AddRaw("statistics", StatisticsJson(stage, m_Compiler))
                  .Str());
}

void CJsonEvents::OnProgress(int pane, int percent)
{
    WriteLine(CJsonObject().Add("event", "progress").Add("stage", pane).Add("percent", percent).Str());
}

void CJsonEvents::OnMessage(int pane, int flags, const std::string& text)
{
    const char* severity = (flags & OUT_RED) ? "error" : ((flags & OUT_BLUE) ? "info" : "message");
    WriteLine(CJsonObject()
                  .Add("event", "diagnostic")
                  .Add("pane", pane)
                  .Add("severity", severity)
                  .Add("text", text)
                  .Str());
}

std::string StatisticsJson(int tab, const CCompiler& compiler)
{
    CJsonObject object;
    for (const PropertyRow& row : GetPropertyRows(tab, compiler.GetStatisticsBlocks()))
        object.Add(row.Caption, row.Value);
    return object.Str();
}

std::string AllStatisticsJson(const CCompiler& compiler)
{
    CJsonObject object;
    for (int tab = 0; tab < PROPERTY_TAB_COUNT; ++tab)
        object.AddRaw(GetPaneCaption(tab), StatisticsJson(tab, compiler));
    return object.Str();
}
