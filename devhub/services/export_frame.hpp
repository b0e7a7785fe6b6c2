// The common frame of the service exports: the current engine, or the
// failure value without one; every exception becomes the failure value.
#pragma once

#include <cstdint>

#include "engine/device.hpp"

namespace corax::devhub::services {

template <typename Result, typename Action>
Result onEngine(Result failure, Action&& action) noexcept
{
    try {
        TFormSerialCommunication* engine = currentEngine();
        if (engine == nullptr) {
            return failure;
        }
        return static_cast<Result>(action(*engine));
    } catch (...) {
        return failure;
    }
}

inline std::uint8_t flag(bool value) { return value ? 1 : 0; }

}  // namespace corax::devhub::services
