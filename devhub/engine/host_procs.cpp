/*
 * Forwards status text to the host's message-box and edit procedures. Each procedure is held in an
 * atomic pointer, so it can be registered on one thread and called on another. When no procedure
 * is registered the call does nothing. Otherwise the text is copied into a zero-filled stack
 * buffer one byte longer than the limit, so the procedure gets a terminated string and its length.
 */
#include "engine/host_procs.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace corax::devhub {

HostProcs& hostProcs()
{
    static HostProcs procs;
    return procs;
}

void HostProcs::setMessageBox(VantorMessageBoxProc procedure) { messageBox_.store(procedure); }

void HostProcs::setEditBox(VantorEditMessageBoxProc procedure) { editBox_.store(procedure); }

void HostProcs::showStatus(std::string_view text) const
{
    const VantorMessageBoxProc procedure = messageBox_.load();
    if (procedure == nullptr) {
        return;
    }
    const std::size_t zero = text.find('\0');
    // For "ab\0cd" the length is 2, and a 300-byte text is cut to 255 bytes.
    const std::size_t length = std::min({zero == std::string_view::npos ? text.size() : zero, kShowStatusMax});
    std::array<char, kShowStatusMax + 1> buffer{};
    std::memcpy(buffer.data(), text.data(), length);
    procedure(buffer.data(), 2, static_cast<std::uint8_t>(length));
}

void HostProcs::updateStatus(std::string_view text) const
{
    const VantorEditMessageBoxProc procedure = editBox_.load();
    if (procedure == nullptr) {
        return;
    }
    const std::size_t length = std::min(text.size(), kUpdateStatusMax);
    std::array<char, kUpdateStatusMax + 1> buffer{};
    std::memcpy(buffer.data(), text.data(), length);
    procedure(buffer.data(), static_cast<std::int32_t>(length));
}

}  // namespace corax::devhub
