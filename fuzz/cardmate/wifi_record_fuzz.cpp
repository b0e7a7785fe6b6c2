// The logger's answers to the WiFi reads, of any content: byte 0 picks the
// record format, then the network answer and the extra answer (1024 bytes
// each) as GetWiFiSettings leaves them in the buffer. The network they describe is
// stored again and read back unchanged, its texts never pass 32 characters,
// and a dotted address from the rest of the input survives text and back.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "wifi/wifi_config.hpp"

namespace {

using namespace corax::cardmate::wifi;

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const std::uint8_t> input(data, size);
    if (input.empty()) {
        return 0;
    }
    const RecordFormat format = input[0] & 1 ? RecordFormat::Multi : RecordFormat::Single;
    ReadBuffer networkAnswer{};
    ReadBuffer extraAnswer{};
    const auto rest = input.subspan(1);
    const auto network1 = rest.first(std::min(rest.size(), networkAnswer.size()));
    const auto extra1 =
        rest.subspan(network1.size()).first(std::min(rest.size() - network1.size(), extraAnswer.size()));
    std::copy(network1.begin(), network1.end(), networkAnswer.begin());
    std::copy(extra1.begin(), extra1.end(), extraAnswer.begin());

    ImageBuffer networkImage{};
    ImageBuffer extraImage{};
    takeAnswer(networkAnswer, format, networkImage);
    takeAnswer(extraAnswer, format, extraImage);
    const auto network = fromImages(networkImage, extraImage, 1433);
    for (const std::string* text : {&network->ssid, &network->psk, &network->eapUserName, &network->eapPassword}) {
        check(text->size() <= kTextLength && text->find('\0') == std::string::npos);
    }

    ImageBuffer storedNetwork{};
    ImageBuffer storedExtra{};
    toImages(*network, storedNetwork, storedExtra);
    const auto again = fromImages(storedNetwork, storedExtra, 1433);
    ImageBuffer againNetwork{};
    ImageBuffer againExtra{};
    toImages(*again, againNetwork, againExtra);
    check(storedNetwork == againNetwork && storedExtra == againExtra);

    WriteBuffer frame{};
    buildWriteNetwork(frame, format, 4, storedNetwork);
    buildWriteExtra(frame, format, 4, storedExtra);

    // What follows both answers, else the whole input, as a typed address.
    const auto typed = rest.size() > 2 * kReadBufferLength ? rest.subspan(2 * kReadBufferLength) : rest;
    const std::string text(reinterpret_cast<const char*>(typed.data()), typed.size());
    const std::uint32_t value = dottedToNumber(text);
    check(dottedToNumber(numberToDotted(value)) == value);
    return 0;
}
