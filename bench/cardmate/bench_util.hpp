// What both cardmate benchmarks use: this process's CPU time and a message
// box that answers nothing.
#pragma once

#include <ctime>

#include "ui/message_box.hpp"

namespace corax::bench {

inline double cpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct SilentMessages final : ui::MessageBox {
    ui::MessageButton show(const ui::Message&) override { return ui::MessageButton::Ok; }
};

}  // namespace corax::bench
