#pragma once

// The one version of the product: the stage banners, `kestrin --version`, the desktop application's
// title and About box, and CMake's project version (read from this line). A macro, so that banners can
// be string literals built at compile time. The workspace header names the version of the file
// format, not of the product, and does not follow it.
#define KESTRIN_VERSION_TEXT "1.0.0"
inline constexpr const char* KESTRIN_VERSION = KESTRIN_VERSION_TEXT;
