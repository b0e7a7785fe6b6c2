// Puts a test's clock under the library's read waits, TCPRead's and the
// live-data ticks' (null: the steady clock again). Not exported from the
// shared library.
#pragma once

#include <memory>

#include "timing/read_clock.hpp"

namespace corax::net {

void setReadClockForTesting(std::shared_ptr<timing::ReadClock> clock);

}  // namespace corax::net
