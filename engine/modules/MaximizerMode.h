#pragma once

#include <cstdint>

namespace vantor
{

/** The maximizer's modes: the index of its "Mode" choice ("Transparent",
    "Loud", "Safe"). Shared by the module and the assistant's suggestion record. */
enum class MaximizerMode : std::int32_t
{
    transparent = 0,
    loud = 1,
    safe = 2
};

} // namespace vantor
