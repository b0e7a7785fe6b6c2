// The host's status procedures. They live as long as the library is loaded
// (they survive closing and re-opening the device) and may be called from
// the gprs library's threads as well as from the host's own.
#pragma once

#include <atomic>
#include <cstddef>
#include <string_view>

#include "devhub.h"

namespace corax::devhub {

class HostProcs {
public:
    // Largest text handed to each procedure.
    static constexpr std::size_t kShowStatusMax = 255;
    static constexpr std::size_t kUpdateStatusMax = 256;

    void setMessageBox(VantorMessageBoxProc procedure);
    void setEditBox(VantorEditMessageBoxProc procedure);

    // Passes the text up to its first zero byte (at most 255 bytes) to the
    // message-box procedure with kind 2; dropped when none is registered.
    void showStatus(std::string_view text) const;
    // Passes up to 256 bytes, zero bytes included, to the edit procedure.
    void updateStatus(std::string_view text) const;

private:
    std::atomic<VantorMessageBoxProc> messageBox_{nullptr};
    std::atomic<VantorEditMessageBoxProc> editBox_{nullptr};
};

// The process-wide registrations.
HostProcs& hostProcs();

}  // namespace corax::devhub
