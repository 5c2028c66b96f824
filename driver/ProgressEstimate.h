#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

// How long a task with a progress figure has run and how long it will take yet, for every front end
// that shows a figure (the console, the event stream, the desktop application's status bar). The
// estimate is linear in the figure: the stages that show one already weight it by their work (the full
// PVS counts its portals' flow, not its leaves), so the rate so far is as good as the figure is. It is
// taken at the moment asked, not at the figure's last step, so a figure that stalls makes the estimate
// grow rather than run down to nothing. Times are seconds on any clock that does not go back; the
// caller reads the clock, so a test can hand in its own times.

// A terminal shows the elapsed time and the estimate once a task has run this long; before that the
// figure alone says enough, and the estimate of the first moments is noise.
inline constexpr double ESTIMATE_AFTER_SECONDS = 2.0;
// Piped, a task prints a line per tenth of its figure only once it has run this long, so a quick
// task does not fill an editor's console with ten copies of one line.
inline constexpr double PROGRESS_LINES_AFTER_SECONDS = 1.0;
// Piped, a running task prints a line at least this often, so a reader never sits before a silent
// console: a little under ten seconds, so that the reader's clock, late by the time the line takes
// to reach it, never sees a gap over ten.
inline constexpr double PROGRESS_HEARTBEAT_SECONDS = 9.5;

// Seconds a task still needs when done of its total units took elapsed seconds, at the same pace;
// none before any of it is done or once it is complete.
inline std::optional<double> EstimateRemaining(double elapsed, int64_t done, int64_t total)
{
    if (total <= 0 || done <= 0 || done >= total || elapsed < 0.0)
        return std::nullopt;
    return elapsed * static_cast<double>(total - done) / static_cast<double>(done);
}

class CProgressEstimate
{
public:
    // A task begins at seconds with its figure at zero.
    void Start(double seconds)
    {
        m_Start = seconds;
        m_Percent = 0;
        m_Base = 0;
    }
    // A task that begins part done (a resumed full PVS) at seconds: the pace counts the rest only.
    void StartAt(double seconds, int percent)
    {
        Start(seconds);
        m_Percent = m_Base = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    }
    // The figure reached percent (0..100); a figure that goes back is ignored.
    void Update(int percent)
    {
        if (percent > m_Percent)
            m_Percent = percent > 100 ? 100 : percent;
    }

    int Percent() const { return m_Percent; }
    double Elapsed(double now) const { return now > m_Start ? now - m_Start : 0.0; }
    // Seconds left at now, at the rate the figure rose so far; unknown until the figure has moved.
    std::optional<double> Remaining(double now) const
    {
        if (m_Percent >= 100)
            return 0.0;
        return EstimateRemaining(Elapsed(now), m_Percent - m_Base, 100 - m_Base);
    }

private:
    double m_Start = 0.0;
    int m_Percent = 0;
    int m_Base = 0; // the figure the task began at
};

// A duration as people read it on a console: "7 s", "2:05", "1:02:03" (whole seconds, rounded).
inline std::string FormatDuration(double seconds)
{
    const long total = seconds > 0.0 ? std::lround(seconds) : 0;
    char text[32];
    if (total < 60)
        std::snprintf(text, sizeof text, "%ld s", total);
    else if (total < 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    return text;
}

// "12 s elapsed, about 40 s left", or only the elapsed time while the estimate is unknown.
inline std::string FormatProgressTime(const CProgressEstimate& estimate, double now)
{
    std::string text = FormatDuration(estimate.Elapsed(now)) + " elapsed";
    if (const std::optional<double> left = estimate.Remaining(now))
        text += ", about " + FormatDuration(*left) + " left";
    return text;
}
