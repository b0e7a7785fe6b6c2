// Helpers every benchmark shares: timing single runs, medians, and what
// every benchmark hands to bench/run's summary table: one line per
// figure, "summary<TAB>benchmark<TAB>figure<TAB>baseline<TAB>ratio<TAB>goal
// <TAB>met", besides its own readable output. bench/run gathers these lines
// into the table it prints last and into its JSON file.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

// `met`: "yes", "no", or "-" for a figure without a goal.
inline void summary(const std::string& benchmark, const std::string& figure, const std::string& baseline, double ratio,
                    const std::string& goal, const std::string& met)
{
    std::printf("summary\t%s\t%s\t%s\t%.3f\t%s\t%s\n", benchmark.c_str(), figure.c_str(), baseline.c_str(), ratio,
                goal.c_str(), met.c_str());
    std::fflush(stdout);
}

inline std::string format(const char* pattern, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

inline double micros(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

// Runs `once` again and again for `seconds`, appending each run's time (us).
template <typename Once>
void sampleFor(double seconds, std::vector<double>& out, Once once)
{
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        const auto start = Clock::now();
        once();
        out.push_back(micros(Clock::now() - start));
    }
}

// The median of the samples (microseconds, seconds, whatever they hold).
inline double median(std::vector<double> samples)
{
    if (samples.empty())
        return 0;
    const auto middle = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
    std::nth_element(samples.begin(), middle, samples.end());
    return *middle;
}

}  // namespace bench
