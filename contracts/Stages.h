#pragma once

#include "core/Status.h"

#include <cstdint>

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
