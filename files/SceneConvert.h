#pragma once

// File conversions of `kestrin convert`: a brush level (.map) to a scene file (.vln) or to Wavefront (.obj),
// and a scene or compiled file (.vln, .bwf) to Wavefront. The output format follows the output's extension.

#include <string>
#include <vector>

#include "files/MapParser.h"
#include "files/ObjWriter.h"

enum ConvertStatus
{
    CONVERT_OK = 0,
    CONVERT_UNSUPPORTED = 1, // no conversion between these extensions
    CONVERT_UNREADABLE = 2,  // the input could not be read
    CONVERT_WRITE_FAILED = 3 // the output could not be written (an earlier file is left untouched)
};

struct ConvertResult
{
    ConvertStatus Status = CONVERT_OK;
    std::string Message;                    // what went wrong, when Status is not CONVERT_OK
    std::vector<MapDiagnostic> Diagnostics; // of a .map input
    ObjCounts Counts;                       // of a Wavefront output
    int32_t Meshes = 0;                     // meshes written to a scene file
};

// Converts `input` to `output`.
ConvertResult ConvertSceneFile(const std::string& input, const std::string& output);
