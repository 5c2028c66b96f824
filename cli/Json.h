#pragma once

// The command's JSON output (info --json, compile --json events, --stats-json) on nlohmann/json.
// Objects keep their members in the order they are added. Text from levels and file names may hold
// bytes that are not UTF-8 (old levels carry Latin-1); they are written as U+FFFD, so every line is
// valid JSON.

#include <nlohmann/json.hpp>

#include <string>

using Json = nlohmann::ordered_json;

// The value on one line, without a line end.
std::string JsonText(const Json& value);

// A 32-bit float as its shortest text ("0.1", not 0.10000000149011612).
Json JsonFloat(float value);

// A measured figure for output: six significant digits (what a person reads), null when not finite.
Json JsonFigure(double value);
