#pragma once

#include <cstdint>

// Status codes returned by every compile-side operation (stage processors, tree operations).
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

// State of a compiler's run, shared between the user-interface thread and the worker.
enum CompileStatus : int32_t
{
    STATUS_IDLE = 0,
    STATUS_RUNNING = 1,
    STATUS_PAUSED = 2,
    STATUS_CANCELLING = 3,
};

// The stage a run is in. The same number is the stage's log pane; its option section is code - 1.
enum CompileStage : int32_t
{
    STAGE_NONE = 0,
    STAGE_HSR = 1,
    STAGE_ESR = 2,
    STAGE_BSP = 3,
    STAGE_PRT = 4,
    STAGE_PVS = 5,
    STAGE_TJR = 6,
};
