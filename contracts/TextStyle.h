#pragma once

#include "contracts/OutputSink.h"

#include <cstdint>

// How text written with a set of COutputSink::Write flags looks. The one mapping from flags to
// looks: the console renderer turns it into terminal codes, the desktop log window into character
// formats, so the two can never disagree on a colour or a style.
struct TextStyle
{
    enum Colour : uint8_t
    {
        COLOUR_AUTOMATIC, // the renderer's own text colour
        COLOUR_BLUE,      // RGB(0,0,204)
        COLOUR_RED,       // RGB(255,0,0)
    };
    Colour Ink = COLOUR_AUTOMATIC;
    uint8_t Red = 0, Green = 0, Blue = 0; // the colour as RGB; 0,0,0 for COLOUR_AUTOMATIC
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;

    bool operator==(const TextStyle&) const = default;
};

// The style of the flags: OUT_RED wins over OUT_BLUE; with neither the colour is automatic.
// Bits outside the five flags are ignored.
constexpr TextStyle GetTextStyle(int flags)
{
    TextStyle style;
    if (flags & OUT_RED)
        style = {TextStyle::COLOUR_RED, 255, 0, 0};
    else if (flags & OUT_BLUE)
        style = {TextStyle::COLOUR_BLUE, 0, 0, 204};
    style.Bold = (flags & OUT_BOLD) != 0;
    style.Italic = (flags & OUT_ITALIC) != 0;
    style.Underline = (flags & OUT_UNDERLINE) != 0;
    return style;
}
