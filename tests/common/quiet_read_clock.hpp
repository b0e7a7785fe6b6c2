// A read clock for tests with a peer on a real connection (netbridge's and
// gprs' reads): a wait ends as soon as nothing more can arrive, that is when
// the peer has dealt with every byte the reader sent and the reader took
// every byte the peer sent, and what was left of it is skipped. The reader
// then sees the time-out the product would, without the real seconds; bytes
// still on their way always end the wait the ordinary way, so a slow machine
// only makes a test slower, never different. Skipped time can be passed on
// (to the engine's clock, so that its time-outs count the same waits).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "timing/read_clock.hpp"

namespace corax::testing {

class QuietReadClock final : public timing::ReadClock {
public:
    // The peer's side of the connection: the reader's bytes it has dealt
    // with (a request only once it is answered) and the bytes it has sent
    // or is sending.
    struct PeerTraffic {
        std::uint64_t taken = 0;
        std::uint64_t sent = 0;
    };
    // nullopt while there is no peer to ask; the wait then runs its real time.
    using Peer = std::function<std::optional<PeerTraffic>()>;
    using PassOn = std::function<void(std::chrono::milliseconds)>;

    explicit QuietReadClock(Peer peer, PassOn passOn = {}) : peer_(std::move(peer)), passOn_(std::move(passOn)) {}

    TimePoint now() const override { return std::chrono::steady_clock::now() + std::chrono::milliseconds(skipped_); }
    std::chrono::milliseconds slice() const override { return std::chrono::milliseconds(5); }
    void idle(TimePoint deadline, timing::Traffic ours) override
    {
        const auto peer = peer_();
        if (!peer || peer->taken != ours.sent || peer->sent != ours.received)
            return;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now());
        if (left.count() <= 0)
            return;
        skipped_ += left.count();
        ++endedEarly_;
        if (passOn_)
            passOn_(left);
    }

    // Waits ended because nothing more could come.
    int endedEarly() const { return endedEarly_.load(); }

private:
    Peer peer_;
    PassOn passOn_;
    std::atomic<long long> skipped_{0};
    std::atomic<int> endedEarly_{0};
};

}  // namespace corax::testing
