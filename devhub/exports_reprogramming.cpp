// C exports of the reprogramming requests. Exception catching only;
// devhub/reprogramming/engine_link.cpp builds the requests.
#include "devhub.h"
#include "reprogramming/engine_link.hpp"
#include "services/export_frame.hpp"

namespace {
namespace rp = corax::devhub::reprogramming;
using corax::devhub::TFormSerialCommunication;
using corax::devhub::services::flag;
using corax::devhub::services::onEngine;
}  // namespace

extern "C" {

CORAX_API uint8_t SendHXUReprogramm(void)
{
    return onEngine<std::uint8_t>(0,
                                  [](TFormSerialCommunication& engine) { return flag(rp::sendHxuReprogramm(engine)); });
}

CORAX_API uint8_t HXUSendFirmwareToDallas(void)
{
    return onEngine<std::uint8_t>(
        0, [](TFormSerialCommunication& engine) { return flag(rp::sendFirmwareToDallas(engine)); });
}

}  // extern "C"
