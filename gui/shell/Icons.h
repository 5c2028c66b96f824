#pragma once

#include <QIcon>
#include <QImage>

// The program's icons, drawn here rather than loaded, at any size: the application icon (a kestrin's
// wing over the split lines of a tree) and the workspace document icon (a page carrying the same
// wing). The installed icon files are written from the same drawings (kestrin-gui-icons).
QImage DrawApplicationIcon(int size);
QImage DrawDocumentIcon(int size);

// The drawings at the sizes a desktop asks for.
QIcon ApplicationIcon();
QIcon DocumentIcon();
