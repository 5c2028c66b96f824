#pragma once

// Whole-file text output for the editor-facing files (portal, point and Wavefront files): written to a
// temporary file beside the target and renamed into place, so a failed write never leaves a truncated file
// where a good one was.

#include <string>
#include <string_view>

// Writes `text` to `path`. False when the file cannot be created, written or renamed (nothing is left
// behind).
bool WriteTextFile(const std::string& path, std::string_view text);

// Shortest fixed-notation text that reads back as the same float ("64", "-16.5", "0.1", "100000").
std::string FormatFloat(float value);
