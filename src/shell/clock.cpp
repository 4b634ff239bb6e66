/*
 * Sends time reads and sleeps through one process-wide atomic pointer that starts at the system
 * clock. A manual clock swaps itself into that pointer when built, remembers what was there, and
 * puts it back when destroyed. Nested manual clocks must therefore be destroyed in reverse order
 * of construction, or the pointer ends up on a clock that is gone.
 */
#include "shell/clock.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace vintrel {

namespace {

class SystemClock final : public Clock
{
public:
    double now() override
    {
        using namespace std::chrono;
        return duration<double>(system_clock::now().time_since_epoch()).count();
    }

    void sleep_for(double seconds) override
    {
        if (seconds > 0) {
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        }
    }
};

SystemClock g_system_clock;
std::atomic<Clock*> g_clock {&g_system_clock};

} // namespace

double clock::now()
{
    return g_clock.load()->now();
}

void clock::sleep_for(double seconds)
{
    g_clock.load()->sleep_for(seconds);
}

struct ManualClock::State
{
    mutable std::mutex mutex;
    double now = 0;
    double slept = 0;
};

// m_state is declared before m_previous, so the state exists before the exchange lets other
// threads reach this clock.
ManualClock::ManualClock(double start_seconds)
    : m_state(std::make_unique<State>())
    , m_previous(g_clock.exchange(this))
{
    m_state->now = start_seconds;
}

ManualClock::~ManualClock()
{
    g_clock.store(m_previous);
}

double ManualClock::now()
{
    std::lock_guard lock(m_state->mutex);
    return m_state->now;
}

void ManualClock::sleep_for(double seconds)
{
    if (seconds <= 0) {
        return;
    }
    std::lock_guard lock(m_state->mutex);
    // From a start of 100, sleep_for(2) and then advance(3) leave now() at 105 but slept() at 2.
    m_state->now += seconds;
    m_state->slept += seconds;
}

void ManualClock::set(double seconds)
{
    std::lock_guard lock(m_state->mutex);
    m_state->now = seconds;
}

void ManualClock::advance(double seconds)
{
    std::lock_guard lock(m_state->mutex);
    m_state->now += seconds;
}

double ManualClock::slept() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->slept;
}

} // namespace vintrel
