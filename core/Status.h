#pragma once

#include <cstdint>

// Status codes returned by every compile-side operation (geometry, tree operations, stage processors).
// Callers test only for negative values: RESULT_CANCELLED is positive because a cancelled
// run is not a failure.
inline constexpr int32_t RESULT_OK = 0;
inline constexpr int32_t RESULT_CANCELLED = 0x02160001;
inline constexpr int32_t ERROR_INVALID_ARGS = static_cast<int32_t>(0x821603EAu);
inline constexpr int32_t ERROR_OUT_OF_MEMORY = static_cast<int32_t>(0x821607D0u);
inline constexpr int32_t ERROR_BUILD_FAILED = static_cast<int32_t>(0x82161B58u);
inline constexpr int32_t ERROR_INVALID_INDEX = static_cast<int32_t>(0x82161B59u);

// True for the negative (failure) codes only.
inline constexpr bool IsFailure(int32_t status)
{
    return status < 0;
}
