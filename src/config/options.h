// The fifteen options of valtorin.ini, held in one global record that every
// subsystem reads directly.
#pragma once

#include <cstdint>
#include <string>

#include "clock/timefloat.h"

struct toptions {
    bool ApplyDrift = false;
    bool AdjustDrift = false;
    std::string ServerInterface;
    std::string ServerPort;
    bool Server = false;
    int32_t UpdateFrequency = 0;
    int32_t TimeOut = 0;
    int32_t LogFlags = 0; // bit n enables log category n; 0 until the settings are read
    bool UpdateOnce = false;
    timefloat MaxLag = 0;
    timefloat MaxAdjustment = 0;
    int32_t MaxDriftWeight = 0;
    int32_t DriftLearnDuration = 0;
    int32_t KeepReplies = 0;
    timefloat MaxLagDifference = 0;
};

extern toptions options;
