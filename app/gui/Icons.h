#pragma once

#include <QIcon>
#include <QImage>

// The program's images, drawn here rather than loaded, at any size: the application icon (a
// kestrin's wing over the split lines of a tree), the workspace document icon (a page carrying the
// same wing) and the two 17 x 17 images of the workspace form's upper tabs. The installed icon
// files are written from the same drawings (kestrin-gui-icons).
QImage DrawApplicationIcon(int size);
QImage DrawDocumentIcon(int size);

inline constexpr int TAB_IMAGE_SIZE = 17;
inline constexpr int TAB_IMAGE_OPTIONS = 0; // "Compilation Options"
inline constexpr int TAB_IMAGE_BUILD = 1;   // "Build Processing View"
// The image of an upper tab, transparent around the drawing; a null image for another index.
QImage DrawTabImage(int index);

// The drawings at the sizes a desktop asks for.
QIcon ApplicationIcon();
QIcon DocumentIcon();
