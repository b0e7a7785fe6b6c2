// Host procedures for tests: they record what devhub shows, and a keep-alive
// procedure that runs whatever the test puts behind it.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "devhub.h"

namespace corax::devhub::testing {

// Every member is static, so captures from one test stay visible to the next until reset() clears
// them.
struct HostCapture {
    static inline std::mutex mutex;
    static inline std::vector<std::string> shown;  // message-box procedure, in order
    // Holds the kind byte of each show() call, at the same index as its text in shown.
    static inline std::vector<std::uint8_t> kinds;
    static inline std::vector<std::string> updated;  // edit procedure, in order
    // Called by keepAlive() with the abort byte's address.
    static inline std::function<void(std::uint8_t*)> onKeepAlive;
    // Counts keepAlive() calls since the last reset; callbacks read it to act on one particular
    // call, such as the first or the tenth.
    static inline int keepAliveCalls = 0;

    static void reset()
    {
        std::lock_guard lock(mutex);
        shown.clear();
        kinds.clear();
        updated.clear();
        onKeepAlive = nullptr;
        keepAliveCalls = 0;
    }
    static std::vector<std::string> shownTexts()
    {
        std::lock_guard lock(mutex);
        return shown;
    }
    static std::vector<std::string> updatedTexts()
    {
        std::lock_guard lock(mutex);
        return updated;
    }
    static void show(const char* text, std::uint8_t kind, std::uint8_t length)
    {
        std::lock_guard lock(mutex);
        // Builds the string from exactly length bytes, so text needs no terminator and any zero
        // bytes in it are kept; a length byte caps it at 255 characters.
        shown.emplace_back(text, length);
        kinds.push_back(kind);
    }
    static void update(const char* text, std::int32_t length)
    {
        std::lock_guard lock(mutex);
        updated.emplace_back(text, static_cast<std::size_t>(length));
    }
    static void keepAlive(std::uint8_t* abortRequest, std::int32_t)
    {
        // The second argument is ignored; only the abort byte's address is passed on, so a
        // callback can set it to end the exchange.
        ++keepAliveCalls;
        if (onKeepAlive) {
            onKeepAlive(abortRequest);
        }
    }
};

inline bool contains(const std::vector<std::string>& lines, const std::string& text)
{
    for (const auto& line : lines) {
        if (line == text) {
            return true;
        }
    }
    return false;
}

inline int countPrefix(const std::vector<std::string>& lines, const std::string& prefix)
{
    int count = 0;
    for (const auto& line : lines) {
        // rfind with start position 0 only tests whether the line begins with prefix; an empty
        // prefix matches every line.
        if (line.rfind(prefix, 0) == 0) {
            ++count;
        }
    }
    return count;
}

}  // namespace corax::devhub::testing
