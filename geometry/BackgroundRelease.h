// Destroying what a cancelled job leaves behind without making it wait: a mesh of a million
// faces is a million small lists, tens of milliseconds to free. The value moves to a helper
// thread that destroys it there; the caller must hold no other use of it (shared Qt lists
// are fine: their counts are atomic).
#pragma once

#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

namespace kr {

// Meshes with this many faces or more are worth a helper thread when let go of.
constexpr long long kBackgroundReleaseFaces = 1 << 16;

template <typename T>
void releaseInBackground(T &&value)
{
    static_assert(!std::is_lvalue_reference_v<T>, "pass the value with std::move");
    auto held = std::make_unique<T>(std::move(value));
    try {
        std::thread([owned = std::move(held)]() mutable { owned.reset(); }).detach();
    } catch (...) {
        // No thread to be had: `held` was not moved from and is freed here.
    }
}

} // namespace kr
