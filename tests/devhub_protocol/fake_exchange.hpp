// An exchange that answers from a script, keeping its reply buffer the way
// the engine does: a fixed buffer whose bytes stay until the next stored
// reply overwrites them. In the "tight" variant the buffer is exactly the
// last reply, so any read past the reply trips the sanitizer.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "protocol/exchange_port.hpp"

namespace corax::devhub::test {

struct Scripted {
    bool stored = true;               // false: the exchange stores no reply
    std::vector<std::uint8_t> block;  // R[0] ... as read
};

struct SentRequest {
    std::vector<std::uint8_t> body;
    std::uint16_t timeoutMs;
    bool normalRequest;
};

class FakeExchange final : public ExchangePort {
public:
    static constexpr std::size_t kEngineBufferSize = 20060;

    explicit FakeExchange(std::int32_t interfaceCode, bool tight = false) : interface_(interfaceCode), tight_(tight) {}

    void script(std::vector<std::uint8_t> block) { script_.push_back({true, std::move(block)}); }
    void scriptNoReply() { script_.push_back({false, {}}); }
    // Puts bytes into the reply buffer as if an earlier reply had left them.
    void preload(const std::vector<std::uint8_t>& block)
    {
        const std::size_t n = std::min(block.size(), buffer_.size());
        if (n > 1)
            std::copy(block.begin() + 1, block.begin() + static_cast<long>(n), buffer_.begin() + 1);
        tightBuffer_ = block;
        length_ = static_cast<std::int32_t>(block.size());
    }

    bool sendAndWait(std::span<const std::uint8_t> body, std::uint16_t timeoutMs, bool normalRequest) override
    {
        sent.push_back({{body.begin(), body.end()}, timeoutMs, normalRequest});
        Scripted next;
        next.stored = false;
        if (!script_.empty()) {
            next = std::move(script_.front());
            script_.pop_front();
        }
        if (!next.stored) {
            length_ = 0;  // as after ResetExchange; the buffer keeps its bytes
            tightBuffer_.clear();
            return false;
        }
        preload(next.block);
        return true;
    }

    std::span<const std::uint8_t> replyBuffer() const override
    {
        if (tight_)
            return tightBuffer_;
        return buffer_;
    }
    std::int32_t replyLength() const override { return length_; }
    std::int32_t interfaceCode() const override { return interface_; }
    void addEvent(std::string_view line) override { events.emplace_back(line); }

    std::size_t unusedReplies() const { return script_.size(); }

    std::vector<SentRequest> sent;
    std::vector<std::string> events;

private:
    std::int32_t interface_;
    bool tight_;
    std::deque<Scripted> script_;
    std::array<std::uint8_t, kEngineBufferSize> buffer_{};
    std::vector<std::uint8_t> tightBuffer_;
    std::int32_t length_ = 0;
};

}  // namespace corax::devhub::test
