// The frame of every exported C function: no exception may cross the library
// boundary, so an unexpected one becomes the function's failure value.
#pragma once

namespace corax {

template <typename Result, typename Body>
Result guarded(Result failure, Body body) noexcept
{
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

template <typename Body>
void guardedVoid(Body body) noexcept
{
    try {
        body();
    } catch (...) {
    }
}

}  // namespace corax
