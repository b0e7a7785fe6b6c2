// A progress bar on stderr for long transfers (sd get, sd sync): bar,
// percent, bytes, rate and a note; at most five redraws a second.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "text.hpp"

namespace coraxctl {

class Progress {
public:
    // `shown`: draw at all (a terminal, not --json or -q); `start`: bytes that
    // were there already (not counted in the rate).
    Progress(bool shown, std::uint64_t total, std::uint64_t start = 0) : shown_(shown), total_(total), start_(start) {}
    // `note` follows the rate (padded, so that a shorter one leaves nothing
    // of the last behind); `last` draws once more and ends the line.
    void update(std::uint64_t done, bool last = false, const std::string& note = {})
    {
        if (!shown_)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (!last && now - lastShown_ < std::chrono::milliseconds(200))
            return;
        lastShown_ = now;
        const double seconds = std::chrono::duration<double>(now - began_).count();
        const double rate = seconds > 0 ? double(done - std::min(done, start_)) / seconds : 0;
        const int width = 30;
        const int filled = total_ == 0 ? width : std::min(width, int(double(done) / double(total_) * width));
        std::fprintf(stderr, "\r[%-*s] %3d%%  %s / %s  %s/s %s", width, std::string(filled, '#').c_str(),
                     total_ == 0 ? 100 : int(done * 100 / total_), humanSize(double(done)).c_str(),
                     humanSize(double(total_)).c_str(), humanSize(rate).c_str(), note.c_str());
        if (last)
            std::fputc('\n', stderr);
        std::fflush(stderr);
    }

private:
    bool shown_;
    std::uint64_t total_;
    std::uint64_t start_;
    std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastShown_{};
};

}  // namespace coraxctl
