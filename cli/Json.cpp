/*
 * Turns JSON values into text and floating-point numbers into JSON values that print briefly.
 */
#include "cli/Json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

std::string JsonText(const Json& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json JsonFigure(double value)
{
    if (!std::isfinite(value))
        return nullptr;
    char buffer[64];
    // Rounding goes through text: 1234567 becomes "1.23457e+06" and is read back as 1234570.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer - 1, value, std::chars_format::general, 6);
    *result.ptr = '\0';
    return std::strtod(buffer, nullptr);
}

Json JsonFloat(float value)
{
    if (!std::isfinite(value))
        return nullptr;
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer - 1, value);
    *result.ptr = '\0';
    return std::strtod(buffer, nullptr);
}
