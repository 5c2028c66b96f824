// The pane rules in one place. A renderer only mirrors the changes it is told about, so the
// console, the desktop log and the --log-dir files can never disagree on the text.
//
// The percentage is computed in 64 bits: position * 100 overflows 32 bits from about 21
// million on, which real progress totals (PVS portal pairs) reach. The result is then cut to
// 16 bits as the figure has always been, which only matters far past 100%.

#include "driver/PaneModel.h"

#include "contracts/OutputSink.h"

#include <cstdio>

namespace
{
const std::string EMPTY_TEXT;
const std::vector<CPaneModel::StyleRun> EMPTY_RUNS;

bool HasLineBreak(const std::string& text)
{
    return text.find_first_of("\r\n") != std::string::npos;
}
} // namespace

int32_t Utf16Length(std::string_view text)
{
    int32_t units = 0;
    for (size_t i = 0; i < text.size();)
    {
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t length = lead < 0x80           ? 1
                              : (lead >> 5) == 0x6  ? 2
                              : (lead >> 4) == 0xE  ? 3
                              : (lead >> 3) == 0x1E ? 4
                                                    : 0;
        bool whole = length > 0 && i + length <= text.size();
        for (size_t k = 1; whole && k < length; ++k)
            whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (!whole)
        {
            ++units; // a stray byte
            ++i;
            continue;
        }
        units += length == 4 ? 2 : 1;
        i += length;
    }
    return units;
}

CPaneModel::CPaneModel(CPaneModelListener* listener) : m_Listener(listener) {}

void CPaneModel::Create(uint16_t paneCount)
{
    if (!m_Panes.empty() || paneCount == 0)
        return;
    m_Panes.resize(paneCount);
    m_ActivePane = 0;
    if (m_Listener)
        m_Listener->OnPanesCreated(paneCount);
}

void CPaneModel::SetListener(CPaneModelListener* listener)
{
    m_Listener = listener;
}

void CPaneModel::ShowPane(int pane)
{
    if (!HasPane(pane) || pane == m_ActivePane)
        return;
    const int previous = m_ActivePane;
    m_ActivePane = pane;
    if (m_Listener)
        m_Listener->OnActivePaneChanged(previous, pane);
}

void CPaneModel::Write(int pane, int flags, bool bullet, std::string_view text)
{
    ShowPane(pane);
    // A pane that does not exist has nothing to append to; the text is dropped rather than
    // landing in whichever pane happens to be shown.
    if (!HasPane(pane))
        return;
    if (bullet)
        Append(pane, flags, HasLineBreak(m_Panes[pane].Text) ? "\r\n* " : "* ");
    Append(pane, flags, text);
}

void CPaneModel::MarkProgress(int pane)
{
    if (!HasPane(pane))
        return;
    m_ProgressPane = pane;
    m_Panes[pane].Mark = static_cast<int32_t>(m_Panes[pane].Text.size());
}

void CPaneModel::TruncateToMark(int pane)
{
    if (!HasPane(pane))
        return;
    Truncate(pane, m_Panes[pane].Mark);
}

void CPaneModel::ClearPane(int pane)
{
    if (!HasPane(pane))
        return;
    Truncate(pane, 0);
}

void CPaneModel::BeginProgress(int32_t total)
{
    m_ProgressTotal = total;
    m_LastPercent = 0;
}

void CPaneModel::SetProgress(int32_t position)
{
    m_ProgressPosition = position;
}

int32_t CPaneModel::PositionAfter(int32_t delta) const
{
    // Wraps like the 32-bit counter it is, without signed overflow.
    return static_cast<int32_t>(static_cast<uint32_t>(m_ProgressPosition) + static_cast<uint32_t>(delta));
}

int32_t CPaneModel::PercentAt(int32_t position) const
{
    const int64_t wide = static_cast<int64_t>(position) * 100 / m_ProgressTotal;
    return static_cast<int16_t>(wide); // modular, well defined
}

void CPaneModel::StepProgress(int32_t delta)
{
    ShowPane(m_ProgressPane);
    m_ProgressPosition = PositionAfter(delta);
    if (m_ProgressTotal == 0)
        return;
    const int32_t percent = PercentAt(m_ProgressPosition);
    if (percent <= m_LastPercent)
        return;
    TruncateToMark(m_ActivePane);
    char figure[16];
    std::snprintf(figure, sizeof figure, "%i%%", static_cast<int>(percent));
    Write(m_ActivePane, OUT_RED, false, figure);
    m_LastPercent = percent;
}

void CPaneModel::ShowSuccess(int pane)
{
    TruncateToMark(pane);
    Write(pane, OUT_ITALIC, false, "Success");
}

void CPaneModel::ShowFailure(int pane)
{
    TruncateToMark(pane);
    Write(pane, OUT_BOLD | OUT_RED, false, "Failure!");
}

const std::string& CPaneModel::GetText(int pane) const
{
    return HasPane(pane) ? m_Panes[pane].Text : EMPTY_TEXT;
}

const std::vector<CPaneModel::StyleRun>& CPaneModel::GetRuns(int pane) const
{
    return HasPane(pane) ? m_Panes[pane].Runs : EMPTY_RUNS;
}

int32_t CPaneModel::GetMark(int pane) const
{
    return HasPane(pane) ? m_Panes[pane].Mark : 0;
}

void CPaneModel::Append(int pane, int flags, std::string_view text)
{
    if (text.empty())
        return;
    Pane& target = m_Panes[pane];
    const auto start = static_cast<int32_t>(target.Text.size());
    target.Text.append(text);
    const auto length = static_cast<int32_t>(text.size());
    if (!target.Runs.empty() && target.Runs.back().Flags == flags)
        target.Runs.back().Length += length;
    else
        target.Runs.push_back({start, length, flags});
    if (m_Listener)
        m_Listener->OnTextAppended(pane, start, text, flags);
}

void CPaneModel::Truncate(int pane, int32_t length)
{
    Pane& target = m_Panes[pane];
    if (length < 0 || length >= static_cast<int32_t>(target.Text.size()))
        return;
    target.Text.resize(static_cast<size_t>(length));
    while (!target.Runs.empty() && target.Runs.back().Start >= length)
        target.Runs.pop_back();
    if (!target.Runs.empty())
    {
        StyleRun& last = target.Runs.back();
        if (last.Start + last.Length > length)
            last.Length = length - last.Start;
    }
    if (m_Listener)
        m_Listener->OnTextTruncated(pane, length);
}
