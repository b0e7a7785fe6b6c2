// The logger's WiFi networks: one network (TWifiConfig), the window's list of
// them (TWifiConfigList), the two images a network is stored as, and the
// frames that carry them to and from the logger. Plain C++, no I/O.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corax::cardmate::wifi {

// Dotted address text to its number: trimmed, cut at "."; the parts, each
// trimmed of blanks (an edit mask pads them), are shifted by 24, 16, 8 and 0
// bits and added; a part that is not a decimal number counts as 0.
std::uint32_t dottedToNumber(std::string_view text);
// True for an address field's text that is empty (only blanks and dots, as
// an unfilled mask leaves it) or four dotted decimal numbers 0 ... 255
// (blanks around the digits allowed).
bool isAddressText(std::string_view text);
// The four bytes from the most significant, decimal, joined by ".".
std::string numberToDotted(std::uint32_t value);
// A trimmed text of decimal digits as its number; 0 for anything else.
std::uint32_t decimalOrZero(std::string_view text);
bool equalIgnoringCase(std::string_view a, std::string_view b);

inline constexpr std::array<const char*, 4> kSecurityNames{"Open", "WPA1", "WPA2", "WEP"};
inline constexpr std::array<const char*, 5> kEapNames{"None", "LEAP", "EAP-TLS", "EAP-MD5", "EAP-TTLS"};
inline constexpr std::size_t kTextLength = 32;  // SSID, PSK, EAP user name and password

// An address as the page edits it: the text and its number, always set together.
class Address {
public:
    void set(std::string_view text)
    {
        text_ = std::string(text);
        value_ = dottedToNumber(text);
    }
    void setNumber(std::uint32_t value)
    {
        value_ = value;
        text_ = numberToDotted(value);
    }
    void clear()
    {
        text_.clear();
        value_ = 0;
    }
    const std::string& text() const { return text_; }
    std::uint32_t value() const { return value_; }

private:
    std::string text_;
    std::uint32_t value_ = 0;
};

// One network the logger may join.
struct TWifiConfig {
    // A new network: DHCP, no proxy, no EAP, port = the link port.
    explicit TWifiConfig(std::uint16_t linkPort) : portText(std::to_string(linkPort)) {}

    Address server;  // LiveSpool link server
    Address ip, mask, gateway, dns;
    Address proxy;
    std::string ssid;
    std::string psk;
    int security = 0;  // index into kSecurityNames
    std::string portText;
    bool dhcp = true;
    int eapType = 0;  // index into kEapNames
    std::string eapUserName;
    std::string eapPassword;
    bool proxyEnabled = false;
    int proxyPort = 0;
};

// The networks of the window, in the order of its list box.
class TWifiConfigList {
public:
    TWifiConfig& add(std::unique_ptr<TWifiConfig> network);
    // Destroys the network at `index`; an index past the end is ignored.
    void deleteAt(int index);
    int count() const { return static_cast<int>(items_.size()); }
    // Null for an index outside 0 ... count - 1.
    TWifiConfig* item(int index) const;
    void clear() { items_.clear(); }

private:
    std::vector<std::unique_ptr<TWifiConfig>> items_;
};

// The window's two image buffers (network and extra) and its frame buffers.
inline constexpr std::size_t kImageBufferLength = 1025;
inline constexpr std::size_t kWriteBufferLength = 1025;
inline constexpr std::size_t kReadBufferLength = 1024;
inline constexpr std::size_t kAnswerImageLength = 96;  // copied from a read answer
using ImageBuffer = std::array<std::uint8_t, kImageBufferLength>;
using WriteBuffer = std::array<std::uint8_t, kWriteBufferLength>;
using ReadBuffer = std::array<std::uint8_t, kReadBufferLength>;

// Writes the network's images at offset 0 of both buffers. Bytes the images
// do not define (network byte 82, everything past them) keep their content.
void toImages(const TWifiConfig& network, ImageBuffer& networkImage, ImageBuffer& extraImage);
// The network two images describe; `linkPort` only seeds the defaults.
std::unique_ptr<TWifiConfig> fromImages(std::span<const std::uint8_t> networkImage,
                                        std::span<const std::uint8_t> extraImage, std::uint16_t linkPort);

// Up to firmware 1080 the logger keeps one network (frames without an index);
// above it, five indexed networks.
enum class RecordFormat { Single, Multi };
inline constexpr int kMultiNetworkAbove = 1080;
inline constexpr int kMultiNetworkCount = 5;
inline RecordFormat formatFor(int firmwareVersion)
{
    return firmwareVersion > kMultiNetworkAbove ? RecordFormat::Multi : RecordFormat::Single;
}

// Frames: byte 0 length, 0xBC, command, [index,] data, 8-bit sum of the data.
// Bytes of the buffer past the frame keep their content.
void buildWriteNetwork(WriteBuffer& frame, RecordFormat format, std::uint8_t index, const ImageBuffer& networkImage);
void buildWriteExtra(WriteBuffer& frame, RecordFormat format, std::uint8_t index, const ImageBuffer& extraImage);
void buildReadNetwork(ReadBuffer& frame, RecordFormat format, std::uint8_t index);
void buildReadExtra(ReadBuffer& frame, RecordFormat format, std::uint8_t index);
// Copies the 96 image bytes of a read answer (as GetWiFiSettings leaves it in
// the buffer) to offset 0 of `image`.
void takeAnswer(const ReadBuffer& answer, RecordFormat format, ImageBuffer& image);

}  // namespace corax::cardmate::wifi
