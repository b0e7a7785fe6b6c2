/*
 * Converts one WiFi network configuration to and from two fixed-layout byte images (network and
 * extra), wraps those images in logger command frames, and parses dotted addresses and decimal
 * text. A write is built with toImages() and then buildWriteNetwork()/buildWriteExtra(). A read
 * request comes from buildReadNetwork()/buildReadExtra(), and the answer goes through takeAnswer()
 * into an image that fromImages() decodes. Frames are a length byte, the records byte, a command,
 * an index in Multi format only, and for writes the data followed by an 8-bit sum. TWifiConfigList
 * owns the configurations the page edits.
 */
#include "wifi/wifi_config.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace corax::cardmate::wifi {

namespace {

// Second byte of every frame, read or write.
constexpr std::uint8_t kRecords = 0xBC;
constexpr std::uint8_t kWriteNetworkSingle = 0x11;
constexpr std::uint8_t kReadNetworkSingle = 0x12;
constexpr std::uint8_t kWriteExtraSingle = 0x13;
constexpr std::uint8_t kReadExtraSingle = 0x14;
// The Multi commands carry a record index byte after the command and before the data.
constexpr std::uint8_t kWriteNetworkMulti = 0x21;
constexpr std::uint8_t kReadNetworkMulti = 0x22;
constexpr std::uint8_t kWriteExtraMulti = 0x23;
constexpr std::uint8_t kReadExtraMulti = 0x24;
// Total frame lengths, including the length byte and the trailing sum. A Single network write
// therefore carries 95 - 1 - 3 = 91 data bytes, and a Multi one carries 90.
constexpr std::uint8_t kWriteNetworkLength = 95;
constexpr std::uint8_t kWriteExtraLength = 78;

// Network image offsets.
constexpr std::size_t kDhcp = 0, kIp = 1, kMask = 5, kGateway = 9, kDns = 13, kPsk = 17, kSsid = 49, kSecurity = 81,
                      kPort = 83, kServer = 85, kNetworkEnd = 89;
// Extra image offsets.
constexpr std::size_t kProxyOn = 0, kProxyPort = 1, kProxyAddress = 3, kEapType = 7, kEapUser = 8, kEapPassword = 40;

// Returns an empty view when the text is only whitespace. For example, " 10 " becomes "10".
std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A decimal number of digits only (no sign), else nullopt.
std::optional<std::uint32_t> decimal(std::string_view text)
{
    std::uint32_t value = 0;
    // The digit check rejects signs and spaces. from_chars then rejects overflow, so "4294967296"
    // gives nullopt.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Writes the most significant byte first: 0x0A000001 is stored as 10, 0, 0, 1.
void putAddress(std::span<std::uint8_t> out, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i) {
        out[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    }
}

std::uint32_t getAddress(std::span<const std::uint8_t> in)
{
    return static_cast<std::uint32_t>(in[0]) << 24 | static_cast<std::uint32_t>(in[1]) << 16 |
           static_cast<std::uint32_t>(in[2]) << 8 | in[3];
}

// Zero-fills the field first and cuts text that is longer than the field. A text that fills the
// field exactly has no terminating zero, and getText() still stops at the field end.
void putText(std::span<std::uint8_t> out, const std::string& text)
{
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    std::copy_n(text.begin(), std::min(text.size(), out.size()), out.begin());
}

std::string getText(std::span<const std::uint8_t> in)
{
    const auto end = std::find(in.begin(), in.end(), std::uint8_t{0});
    return std::string(in.begin(), end);
}

// Writes the low byte first, so 8080 (0x1F90) becomes 0x90, 0x1F. Bits above 16 are dropped.
void putLittle16(std::span<std::uint8_t> out, std::uint32_t value)
{
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
}

// Header, data copied from `image`, and the sum of the data at the end.
template <std::size_t N>
void buildWrite(std::array<std::uint8_t, N>& frame, std::uint8_t length, std::uint8_t command,
                std::optional<std::uint8_t> index, const ImageBuffer& image)
{
    frame[0] = length;
    frame[1] = kRecords;
    frame[2] = command;
    std::size_t at = 3;
    if (index) {
        frame[at++] = *index;
    }
    // Data runs from after the header up to the sum byte. The caller's frame must hold `length`
    // bytes, and the image must hold dataLength bytes.
    const std::size_t dataLength = length - 1U - at;
    std::copy_n(image.begin(), dataLength, frame.begin() + static_cast<std::ptrdiff_t>(at));
    // The sum covers only the data bytes, not the header, and wraps modulo 256.
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < dataLength; ++i) {
        sum = static_cast<std::uint8_t>(sum + frame[at + i]);
    }
    frame[length - 1U] = sum;
}

// Read requests are 4 bytes (Single) or 5 bytes (Multi, with the index at [3]). Both end in a zero
// byte.
void buildRead(ReadBuffer& frame, RecordFormat format, std::uint8_t index, std::uint8_t single, std::uint8_t multi)
{
    frame[1] = kRecords;
    if (format == RecordFormat::Single) {
        frame[0] = 4;
        frame[2] = single;
        frame[3] = 0;
    } else {
        frame[0] = 5;
        frame[2] = multi;
        frame[3] = index;
        frame[4] = 0;
    }
}

}  // namespace

std::uint32_t dottedToNumber(std::string_view text)
{
    text = trimmed(text);
    std::uint32_t value = 0;
    int shift = 24;
    while (shift >= 0) {
        const auto dot = text.find('.');
        const auto part = decimal(trimmed(text.substr(0, dot)));
        value += part.value_or(0) << shift;
        if (dot == std::string_view::npos) {
            break;
        }
        text.remove_prefix(dot + 1);
        shift -= 8;
    }
    return value;
}

// Spaces are dropped anywhere in the text. A text made only of dots, such as "   .   .   .   ",
// counts as empty and is accepted.
bool isAddressText(std::string_view text)
{
    std::string compact;
    for (char c : text) {
        if (c != ' ') {
            compact += c;
        }
    }
    if (compact.find_first_not_of('.') == std::string::npos) {
        return true;  // nothing typed
    }
    int parts = 0;
    std::string_view rest = compact;
    while (true) {
        const auto dot = rest.find('.');
        const std::string_view part = rest.substr(0, dot);
        const auto value = decimal(part);
        if (part.empty() || part.size() > 3 || !value || *value > 255) {
            return false;
        }
        ++parts;
        if (dot == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(dot + 1);
    }
    return parts == 4;
}

// Text that is not a plain unsigned decimal, such as "-5" or "abc", gives 0.
std::uint32_t decimalOrZero(std::string_view text) { return decimal(trimmed(text)).value_or(0); }

bool equalIgnoringCase(std::string_view a, std::string_view b)
{
    // Texts of different lengths never compare equal.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

std::string numberToDotted(std::uint32_t value)
{
    return std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 0xFF) + "." +
           std::to_string((value >> 8) & 0xFF) + "." + std::to_string(value & 0xFF);
}

TWifiConfig& TWifiConfigList::add(std::unique_ptr<TWifiConfig> network)
{
    // Owned here alone, so one object can never be listed twice.
    items_.push_back(std::move(network));
    // The returned reference stays valid across later adds, because the vector moves only the
    // owning pointers. It is valid until deleteAt() removes that entry.
    return *items_.back();
}

void TWifiConfigList::deleteAt(int index)
{
    // An index out of range is ignored. After an erase, later entries move down by one.
    if (index >= 0 && index < count()) {
        items_.erase(items_.begin() + index);
    }
}

TWifiConfig* TWifiConfigList::item(int index) const
{
    // The pointer stays owned by the list. It is null for any index out of range.
    return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)].get() : nullptr;
}

void toImages(const TWifiConfig& network, ImageBuffer& networkImage, ImageBuffer& extraImage)
{
    const std::span n(networkImage);
    n[kDhcp] = network.dhcp ? 1 : 0;
    // With DHCP on, all 16 bytes of the four addresses (offsets 1 to 16) are zeroed, and the
    // stored addresses are not written.
    if (network.dhcp) {
        std::fill_n(n.begin() + kIp, 16, std::uint8_t{0});
    } else {
        putAddress(n.subspan(kIp, 4), network.ip.value());
        putAddress(n.subspan(kMask, 4), network.mask.value());
        putAddress(n.subspan(kGateway, 4), network.gateway.value());
        putAddress(n.subspan(kDns, 4), network.dns.value());
    }
    putText(n.subspan(kPsk, kTextLength), network.psk);
    putText(n.subspan(kSsid, kTextLength), network.ssid);
    n[kSecurity] = static_cast<std::uint8_t>(network.security);
    const auto port = decimal(trimmed(network.portText));
    // Port text that is invalid or too large is written as 0, so both "70000" and "abc" give port
    // 0.
    putLittle16(n.subspan(kPort, 2), port && *port <= 0xFFFF ? *port : 0);
    putAddress(n.subspan(kServer, 4), network.server.value());
    n[kNetworkEnd] = 0;

    const std::span e(extraImage);
    e[kProxyOn] = network.proxyEnabled ? 1 : 0;
    // The proxy port and address are written even when the proxy is off.
    putLittle16(e.subspan(kProxyPort, 2), static_cast<std::uint32_t>(network.proxyPort));
    putAddress(e.subspan(kProxyAddress, 4), network.proxy.value());
    e[kEapType] = static_cast<std::uint8_t>(network.eapType);
    putText(e.subspan(kEapUser, kTextLength), network.eapUserName);
    putText(e.subspan(kEapPassword, kTextLength), network.eapPassword);
}

std::unique_ptr<TWifiConfig> fromImages(std::span<const std::uint8_t> networkImage,
                                        std::span<const std::uint8_t> extraImage, std::uint16_t linkPort)
{
    auto network = std::make_unique<TWifiConfig>(linkPort);
    // Only the first kAnswerImageLength bytes of each image are decoded.
    const auto n = networkImage.first(kAnswerImageLength);
    const auto e = extraImage.first(kAnswerImageLength);
    network->dhcp = n[kDhcp] != 0;
    // With DHCP on, the four addresses keep the defaults of a new configuration.
    if (!network->dhcp) {
        network->ip.setNumber(getAddress(n.subspan(kIp, 4)));
        network->mask.setNumber(getAddress(n.subspan(kMask, 4)));
        network->gateway.setNumber(getAddress(n.subspan(kGateway, 4)));
        network->dns.setNumber(getAddress(n.subspan(kDns, 4)));
    }
    // The port is little-endian: the bytes 0x90, 0x1F give "8080".
    network->portText = std::to_string(n[kPort] + n[kPort + 1] * 256);
    network->server.setNumber(getAddress(n.subspan(kServer, 4)));
    network->psk = getText(n.subspan(kPsk, kTextLength));
    network->ssid = getText(n.subspan(kSsid, kTextLength));
    network->security = n[kSecurity];
    // Unlike the DHCP byte, the proxy byte must be exactly 1. Any other value leaves the proxy off
    // and its port and address at their defaults.
    if (e[kProxyOn] == 1) {
        network->proxyEnabled = true;
        network->proxyPort = e[kProxyPort] + e[kProxyPort + 1] * 256;
        network->proxy.setNumber(getAddress(e.subspan(kProxyAddress, 4)));
    }
    network->eapType = e[kEapType];
    network->eapUserName = getText(e.subspan(kEapUser, kTextLength));
    network->eapPassword = getText(e.subspan(kEapPassword, kTextLength));
    return network;
}

void buildWriteNetwork(WriteBuffer& frame, RecordFormat format, std::uint8_t index, const ImageBuffer& networkImage)
{
    // The Single format has no index byte, so `index` is unused there.
    if (format == RecordFormat::Single) {
        buildWrite(frame, kWriteNetworkLength, kWriteNetworkSingle, std::nullopt, networkImage);
    } else {
        buildWrite(frame, kWriteNetworkLength, kWriteNetworkMulti, index, networkImage);
    }
}

void buildWriteExtra(WriteBuffer& frame, RecordFormat format, std::uint8_t index, const ImageBuffer& extraImage)
{
    if (format == RecordFormat::Single) {
        buildWrite(frame, kWriteExtraLength, kWriteExtraSingle, std::nullopt, extraImage);
    } else {
        buildWrite(frame, kWriteExtraLength, kWriteExtraMulti, index, extraImage);
    }
}

void buildReadNetwork(ReadBuffer& frame, RecordFormat format, std::uint8_t index)
{
    buildRead(frame, format, index, kReadNetworkSingle, kReadNetworkMulti);
}

void buildReadExtra(ReadBuffer& frame, RecordFormat format, std::uint8_t index)
{
    buildRead(frame, format, index, kReadExtraSingle, kReadExtraMulti);
}

void takeAnswer(const ReadBuffer& answer, RecordFormat format, ImageBuffer& image)
{
    // The image starts 2 bytes into a Single answer and 3 bytes into a Multi one.
    const std::size_t from = format == RecordFormat::Multi ? 3 : 2;
    std::copy_n(answer.begin() + static_cast<std::ptrdiff_t>(from), kAnswerImageLength, image.begin());
}

}  // namespace corax::cardmate::wifi
