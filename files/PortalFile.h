#pragma once

// The tree's portals as a PRT1 text file, the portal format level editors draw: "PRT1", the leaf count, the
// portal count, then one line per portal: its vertex count, the leaf in front of its plane, the leaf behind,
// and its vertex positions as "(x y z)". Coordinates are the scene's, which for an imported level are the
// editor's own.

#include <string>

class CBSPTree;

// The file's text ("\n" line ends).
std::string FormatPortalFile(const CBSPTree& tree);

// Writes the file (see WriteTextFile). False when it cannot be written.
bool WritePortalFile(const std::string& path, const CBSPTree& tree);
