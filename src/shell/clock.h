#pragma once

#include <memory>

namespace vintrel {

// The one place that reads wall-clock time and sleeps. Cache lifetimes, the pause
// between Steam requests and signature timestamps all go through it, so tests can
// set and advance time instead of waiting.
class Clock
{
public:
    virtual ~Clock() = default;
    // Seconds since the Unix epoch.
    virtual double now() = 0;
    virtual void sleep_for(double seconds) = 0;
};

namespace clock {
double now();
void sleep_for(double seconds);
} // namespace clock

// While alive, replaces the process clock with a manual one: now() returns the set
// time and sleep_for() advances it at once. Meant for tests and benchmarks; the
// previous clock comes back on destruction.
class ManualClock final : public Clock
{
public:
    explicit ManualClock(double start_seconds = 1'700'000'000.0);
    ~ManualClock() override;
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    double now() override;
    void sleep_for(double seconds) override;

    void set(double seconds);
    void advance(double seconds);
    // Total time passed through sleep_for since construction.
    double slept() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
    Clock* m_previous;
};

} // namespace vintrel
