#pragma once

namespace nubo {

// Exponential back-off with a cap and a symmetric random jitter.
struct RetryPolicy {
    double base = 1;   // seconds before the first retry
    double factor = 2; // growth per further attempt
    double cap = 60;   // upper bound of every delay, in seconds
    double jitter = 0; // half-width of the random spread, relative to the nominal delay

    // Keeps base, factor and cap as given and clamps jitter into [0, 1].
    RetryPolicy(double base, double factor, double cap, double jitter);

    // The transfer queue's retries: 2 s doubling up to 600 s, ±25 %.
    static RetryPolicy transfers();
    // The live stream's reconnections: 1 s doubling up to 60 s, ±30 %.
    static RetryPolicy reconnect();

    // The wait before attempt `attempt` (1 for the first retry), without jitter.
    // Attempts are taken within [1, 40].
    double nominal(int attempt) const;
    // The same wait spread by `unit`, a random number in [0, 1] (clamped):
    // 0 gives nominal × (1 − jitter), 0.5 the nominal delay, 1 nominal × (1 + jitter);
    // never negative, never above the cap.
    double delay(int attempt, double unit) const;
    // delay() with a freshly drawn unit (53 bits of randomness).
    double randomDelay(int attempt) const;

    // A uniform random number in [0, 1] with 53 bits of randomness.
    static double randomUnit();

    bool operator==(const RetryPolicy &) const = default;
};

} // namespace nubo
