#pragma once

// The visibility-cost report (compile --vis-report FILE): where the full PVS spent its work and which
// leaves see the most, with their places in the level's units, so that a designer sees where a detail
// brush or a hint would pay. `kestrin info FILE` summarises one.

#include "cli/Json.h"

#include <cstdio>
#include <string>

class CCompiler;

// What the report's "format" member holds.
inline constexpr const char* VIS_REPORT_FORMAT = "kestrin-vis-report";
// Entries of each sorted list of the report.
inline constexpr int VIS_REPORT_TOP = 20;

// The report of the compiler's last run (which counted the full flow's work: CCompiler::SetCountPVSWork):
// every leaf (its box and centre, how many leaves it sees, the work of the portals leaving it) and every
// portal (its centre and size, its two leaves, the work of both its directions), the costliest and the
// largest of them sorted, and the totals. Level is the input as the user named it.
Json VisReportJson(const CCompiler& compiler, const std::string& level);

// Whether value is such a report.
bool IsVisReport(const Json& value);
// A few lines on the report: the totals and the first `top` of each sorted list, with their share of the
// work.
void PrintVisReportSummary(std::FILE* out, const std::string& path, const Json& report, int top);
// The same as one JSON object: the report without its full lists.
Json VisReportSummaryJson(const std::string& path, const Json& report, int top);
