/*
 * Gives each piece of work its own thread and keeps the handles of those threads in one
 * mutex-guarded list until they are joined. Starting work first joins the helpers whose done flag
 * is up, so the list does not fill with finished threads. Waiting empties the list in one step and
 * joins what it took.
 */
#include "geometry/BackgroundRelease.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace kr {

namespace {

struct Helper {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
};

// The helpers still to be joined. Joins whatever is left when static objects are destroyed.
class Helpers
{
public:
    ~Helpers() { joinAll(); }

    void start(std::function<void()> work)
    {
        std::lock_guard<std::mutex> lock(mutex);
        reapFinished();
        auto done = std::make_shared<std::atomic<bool>>(false);
        // Shared, so the work survives a thread that fails to start and runs here instead.
        auto task = std::make_shared<std::function<void()>>(std::move(work));
        try {
            std::thread thread([task, done] {
                (*task)();
                *task = nullptr;
                // Raised last, once the work's captures are destroyed, so a join prompted by this
                // flag waits only for the thread to exit.
                done->store(true);
            });
            helpers.push_back(Helper{std::move(thread), std::move(done)});
        } catch (...) {
            if (*task)
                (*task)();
        }
    }

    void joinAll()
    {
        std::vector<Helper> running;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Taking the list lets the joins run without the mutex, so a long wait does not block
            // callers starting new helpers.
            running.swap(helpers);
        }
        for (Helper &helper : running)
            if (helper.thread.joinable())
                helper.thread.join();
    }

private:
    void reapFinished()
    {
        for (auto it = helpers.begin(); it != helpers.end();) {
            if (it->done->load()) {
                it->thread.join();
                it = helpers.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex mutex;
    std::vector<Helper> helpers;
};

Helpers &helpers()
{
    static Helpers instance;
    return instance;
}

} // namespace

void runInBackground(std::function<void()> work)
{
    // An empty function is dropped here because calling one throws std::bad_function_call.
    if (work)
        helpers().start(std::move(work));
}

void waitForBackgroundWork()
{
    helpers().joinAll();
}

} // namespace kr
