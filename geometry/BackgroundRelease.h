// Destroying what a cancelled job leaves behind without making it wait: a mesh of a million
// faces is a million small lists, tens of milliseconds to free. The value moves to a helper
// thread that destroys it there; the caller must hold no other use of it (shared Qt lists
// are fine: their counts are atomic).
#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace kr {

// Meshes with this many faces or more are worth a helper thread when let go of.
constexpr long long kBackgroundReleaseFaces = 1 << 16;

// Runs `work` on a helper thread (here, when no thread can be had). Every helper is joined by
// waitForBackgroundWork(), and at the latest when the program's static objects go, so none is
// left running detached.
void runInBackground(std::function<void()> work);

// Blocks until every helper started so far has finished, and joins them.
void waitForBackgroundWork();

template <typename T>
void releaseInBackground(T &&value)
{
    static_assert(!std::is_lvalue_reference_v<T>, "pass the value with std::move");
    auto held = std::make_shared<std::decay_t<T>>(std::move(value));
    runInBackground([owned = std::move(held)]() mutable { owned.reset(); });
}

} // namespace kr
