#pragma once

// The product version shown by banners, `kestrin --version` and the workspace header.
inline constexpr const char* KESTRIN_VERSION = "1.0.0";
