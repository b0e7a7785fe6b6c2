/*
 * Device-information operations. Most of them build a short command body, run one
 * engine.sendAndWait exchange, and read the answer from the engine's reply buffer through reply(),
 * with R[1] holding the echoed command where it is checked. The four information records share the
 * layoutOf table, which gives their sub-commands, data length and time-out. coraxType and
 * adcCommand ask the transports for the hardware type. hardwareReport writes the USB pipe itself
 * and mirrors the answer into ReplyBuffer and ReplyLength as an exchange would. requestSysInfo
 * also fills the shared download state.
 */
#include "services/records.hpp"

#include <algorithm>

#include "engine/link_flags.hpp"
#include "engine/serial_communication.hpp"
#include "protocol/commands.hpp"
#include "protocol/reply_download.hpp"
#include "services/direct_usb.hpp"
#include "services/firmware_version.hpp"

namespace corax::devhub::services {

namespace {

namespace cmd = protocol::cmd;

std::uint8_t reply(const Engine& engine, std::size_t index) { return replyByte(engine, index); }

// The reply bytes R[first] ... as far as `out` reaches.
void copyReply(const Engine& engine, std::size_t first, std::span<std::uint8_t> out)
{
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = reply(engine, first + i);
    }
}

// Reads four reply bytes with the lowest first: R[2..5] = 78 56 34 12 gives 0x12345678.
std::uint32_t littleEndian32(const Engine& engine, std::size_t first)
{
    return static_cast<std::uint32_t>(reply(engine, first)) |
           static_cast<std::uint32_t>(reply(engine, first + 1)) << 8 |
           static_cast<std::uint32_t>(reply(engine, first + 2)) << 16 |
           static_cast<std::uint32_t>(reply(engine, first + 3)) << 24;
}

constexpr std::uint8_t kHardwareType2 = 0x70;
constexpr std::uint8_t kHardwareNoAnswer = 0xFF;  // usbbridge's value
// This and the next constant count how many reply bytes, from R[1] on, are zeroed before their
// exchanges.
constexpr std::size_t kFreeBusesCleared = 255;
constexpr std::size_t kAdcReplyCleared = 100;
constexpr std::size_t kSysInfoBytes = 9;  // R[4] ... R[12]

}  // namespace

// `length` is the number of data bytes that follow the two command bytes. For Application and
// System, the write sub is a reset. A value outside the enum gets an all-zero layout, so any
// exchange for it sends only the two command bytes.
InfoRecordLayout layoutOf(InfoRecord record)
{
    switch (record) {
    case InfoRecord::Manufacturing:
        return {cmd::records::kWriteManufacturing, cmd::records::kReadManufacturing, 17, 5000};
    case InfoRecord::User: return {cmd::records::kWriteUser, cmd::records::kReadUser, 25, 5000};
    case InfoRecord::Application: return {cmd::records::kResetAppl, cmd::records::kReadAppl, 8, 1000};
    case InfoRecord::System: return {cmd::records::kResetSys, cmd::records::kReadSys, 7, 5000};
    }
    return {0, 0, 0, 0};
}

namespace {

bool recordExchange(Engine& engine, std::uint8_t sub, const InfoRecordLayout& layout,
                    std::span<const std::uint8_t> data)
{
    // Sized for the largest record (User, 25 bytes) plus the two command bytes; only 2 + length of
    // them are sent, for example 19 for Manufacturing.
    std::array<std::uint8_t, 2 + 25> body{cmd::kRecords, sub};
    // This needs `data` to hold `length` bytes, which writeInfoRecord and readInfoRecord check
    // before calling. A read also sends the buffer's current bytes as its data.
    std::copy_n(data.begin(), layout.length, body.begin() + 2);
    return engine.sendAndWait(std::span(body).first(2 + layout.length), layout.timeoutMs, true);
}

}  // namespace

bool writeInfoRecord(Engine& engine, InfoRecord record, std::span<const std::uint8_t> data)
{
    const auto layout = layoutOf(record);
    // Rejecting a short input here means nothing is sent for it.
    if (data.size() < layout.length) {
        return false;
    }
    return recordExchange(engine, layout.writeSub, layout, data);
}

bool readInfoRecord(Engine& engine, InfoRecord record, std::span<std::uint8_t> buffer)
{
    const auto layout = layoutOf(record);
    if (buffer.size() < layout.length) {
        return false;
    }
    if (!recordExchange(engine, layout.readSub, layout, buffer)) {
        return false;
    }
    // On success, R[2] ... R[length + 1] are copied into the buffer, for example 25 bytes for
    // User.
    copyReply(engine, 2, buffer.first(layout.length));
    return true;
}

// The four pointers are read to build the body, so none may be null. In mode 0, after a successful
// exchange, they are overwritten from R[2..5]; other modes leave them unchanged.
bool reformatEnableStatus(Engine& engine, std::uint8_t mode, std::array<std::uint8_t*, 4> options)
{
    const std::array<std::uint8_t, 7> body{
        cmd::kCard, cmd::card::kReformatEnable, mode, *options[0], *options[1], *options[2], *options[3]};
    const bool ok = engine.sendAndWait(body, 2000, true);
    if (ok && mode == 0) {
        for (std::size_t i = 0; i < options.size(); ++i) {
            *options[i] = reply(engine, 2 + i);
        }
    }
    return ok;
}

bool readFirmwareVersionInto(Engine& engine, std::span<std::uint8_t> out)
{
    if (!readFirmwareVersion(engine)) {
        return false;
    }
    // At most 23 bytes are copied, and fewer if `out` is shorter. Nothing is written on failure.
    copyReply(engine, 2, out.first(std::min(out.size(), kFirmwareTextLength)));
    return true;
}

// The status is set on every call. The frame count is set from the reply buffer as it stands,
// whether or not the exchange succeeded. Only a success copies R[4..12] into the first nine
// payload bytes.
bool requestSysInfo(Engine& engine, std::uint8_t code, std::int32_t& status)
{
    const std::array<std::uint8_t, 2> body{cmd::kSysInfo, code};
    const bool ok = engine.sendAndWait(body, 1000, false);
    // Taken from the buffer as it stands, also when this exchange stored nothing.
    status = reply(engine, 2);
    auto& state = downloadState();
    state.frameCount = frameCountFromReply(engine);
    if (ok) {
        copyReply(engine, 4, std::span(state.payload).first(kSysInfoBytes));
    }
    return ok;
}

// Types come in pairs: 0x70 and 0x71 are both "Corax 2", and 0x80 and 0x81 are both "ARM 2".
std::string_view modelText(std::uint8_t hardwareType)
{
    switch (hardwareType) {
    case 0x70:
    case 0x71: return "Corax 2";
    case 0x80:
    case 0x81: return "ARM 2";
    case 0x82: return "ARM 3";
    case 0x83: return "ARM 4";
    default: return "of an unknown type";
    }
}

std::uint8_t coraxType(Engine& engine)
{
    auto& flags = linkFlags();
    // The busy flag is raised for the call and put back to its previous value on both the normal
    // and the exception path. A call made while it was already raised therefore leaves it raised.
    const bool wasBusy = flags.exchangeBusy.exchange(true);
    std::uint8_t type = 0;
    try {
        engine.addEvent("Get Corax HW Type");
        // Only the low byte of usbbridge's answer is kept.
        type = static_cast<std::uint8_t>(engine.transports().getCoraxHW() & 0xFF);
        // usbbridge reports a missing answer as 255; callers know it as 0.
        if (type == kHardwareNoAnswer) {
            type = 0;
        }
        if (type == 0) {
            engine.addEvent("Response timeout");
        } else {
            engine.addEvent("Connected Corax is " + std::string(modelText(type)));
        }
    } catch (...) {
        flags.exchangeBusy = wasBusy;
        throw;
    }
    flags.exchangeBusy = wasBusy;
    return type;
}

// On entry, buffer[0] holds the channel. On success, buffer[0] holds the low byte of ReplyLength,
// and buffer[1..13] hold the reply bytes from R[1], or from R[2] for type 0x70. On failure the
// buffer is left all zero.
bool adcCommand(Engine& engine, std::span<std::uint8_t, kAdcBufferLength> buffer)
{
    const std::uint8_t channel = buffer[0];
    // The length-prefixed array form: count, command, sub, channel.
    buffer[0] = 0x04;
    buffer[1] = cmd::kPing;
    buffer[2] = 0x04;
    buffer[3] = channel;
    // For hardware type 0x70 the sub-command becomes 0x02 and the request is not sent as normal.
    const bool type2 = (engine.transports().getCoraxHW() & 0xFF) == kHardwareType2;
    bool normal = true;
    if (type2) {
        buffer[2] = 0x02;
        normal = false;
    }
    // The body is taken before the fill below, which zeroes buffer[1..3].
    const std::array<std::uint8_t, 3> body{buffer[1], buffer[2], buffer[3]};
    // Zeroing R[1] ... R[100] means bytes this reply does not write read back as zero, not as
    // leftovers.
    std::fill_n(engine.ReplyBuffer.begin() + 1, kAdcReplyCleared, std::uint8_t{0});
    std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
    // The reply time-out stays as the previous operation left it.
    engine.NormalRequest = normal;
    protocol::RequestBody request;
    request.push(body);
    // This sends through SendAndWait with a checksummed request body, not through sendAndWait.
    if (!engine.SendAndWait(request.withSum())) {
        return false;
    }
    buffer[0] = static_cast<std::uint8_t>(engine.ReplyLength & 0xFF);
    copyReply(engine, type2 ? 2 : 1, buffer.subspan(1));
    return true;
}

bool ovsInfo(Engine& engine, std::uint32_t& a, std::uint32_t& b)
{
    // Zeroed first, so a failed exchange leaves both at 0.
    a = 0;
    b = 0;
    const std::array<std::uint8_t, 2> body{cmd::kCard, cmd::card::kOvsInfo};
    if (!engine.sendAndWait(body, 5000, true)) {
        return false;
    }
    // `a` comes from R[2..5] and `b` from R[6..9], each with the lowest byte first.
    a = littleEndian32(engine, 2);
    b = littleEndian32(engine, 6);
    return true;
}

bool loggerFreeBuses(Engine& engine, std::uint8_t& count, std::span<std::uint8_t> out)
{
    // Zeroing R[1] ... R[255] keeps earlier replies out of the echo check and the copy below.
    std::fill_n(engine.ReplyBuffer.begin() + 1, kFreeBusesCleared, std::uint8_t{0});
    const std::array<std::uint8_t, 2> body{cmd::kBusesAndDash, 0x01};
    if (!engine.sendAndWait(body, 1000, true) || reply(engine, 1) != cmd::kBusesAndDash) {
        return false;
    }
    count = reply(engine, 2);
    // R[3] ... R[ReplyLength - 1], then one zero byte: ReplyLength - 2 bytes.
    const std::size_t wanted = engine.ReplyLength > 2 ? static_cast<std::size_t>(engine.ReplyLength) - 2 : 0;
    const std::size_t n = std::min(wanted, out.size());
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = i + 1 == wanted ? std::uint8_t{0} : reply(engine, 3 + i);
    }
    return true;
}

bool coraxUsage(Engine& engine, std::uint8_t& a, std::uint8_t& b)
{
    // The version gate costs an extra DC 00 exchange before the usage request. A missing version
    // or one of 0x1150 or lower gives false.
    const auto version = firmwareVersionNumber(engine);
    if (!version || *version <= kUsageAbove) {
        return false;
    }
    // R[1] is cleared so the echo check below passes only when this exchange writes the usage
    // command there.
    engine.ReplyBuffer[1] = 0;
    engine.ReplyBuffer[2] = 1;
    const std::array<std::uint8_t, 2> body{cmd::kUsage, 0x01};
    if (!engine.sendAndWait(body, 2000, true) || reply(engine, 1) != cmd::kUsage) {
        return false;
    }
    // `a` and `b` are set only on success.
    a = reply(engine, 2);
    b = reply(engine, 3);
    return true;
}

bool hardwareReport(Engine& engine)
{
    auto& memo = engine.hardwareSettingsMemo();
    engine.ReplyTimeout = 1000;
    engine.NormalRequest = true;
    // The memo's text is replaced at each exit below, except the two checks that fail before any
    // request, which also ask for focus.
    memo.setText("Corax response in progress. . .");
    auto& transports = engine.transports();
    // The report comes over the USB pipes only: a logger reached over
    // LiveSpool or GPRS answers, but not to this.
    if (engine.interfaceCode() == kInterfaceLiveSpool || engine.interfaceCode() == kInterfaceGprs) {
        memo.setText("The hardware report is read over USB only.\r\nConnect the logger with its USB cable, choose "
                     "the USB interface and press F5.");
        memo.requestFocus();
        return false;
    }
    // Any pipe count other than 2 counts as no logger on USB.
    if (transports.getPipes() != 2) {
        memo.setText("Corax is not connected.\r\nCheck USB connections and F5 to refresh Diagnostics info.");
        memo.requestFocus();
        return false;
    }
    const auto version = firmwareVersionNumber(engine);
    // A version that cannot be read also stops here with the firmware message.
    if (!version || *version < kHardwareReportFrom) {
        memo.setText("This feature is supported by ARM Coraxes only after firmware version L1046.");
        return false;
    }
    constexpr std::array<std::uint8_t, 4> kFrame{0x04, cmd::kDebug, 0x05, 0x4E};
    constexpr std::string_view kFailed = "Corax response failed. Press F5 to request info again.";
    engine.logSent(kFrame);
    if (writeFailed(transports.usbWrite(kFrame))) {
        memo.setText(std::string(kFailed));
        return false;
    }
    std::array<std::uint8_t, kUsbReadCapacity> block{};
    // A 4-byte status reply read first is skipped, so the report is not mistaken for it.
    const std::int32_t count = usbReadSkippingStatus(transports, 4000, 4096, block);
    if (count <= 0) {
        memo.setText(std::string(kFailed));
        return false;
    }
    // The count is capped at the 4096 bytes asked for.
    const auto received = std::span(block).first(std::min<std::size_t>(static_cast<std::size_t>(count), 4096));
    engine.logReceived(received);
    // The report is mirrored from R[1] on, with ReplyLength set, as an exchange would leave it.
    std::copy(received.begin(), received.end(), engine.ReplyBuffer.begin() + 1);
    engine.ReplyLength = static_cast<std::int32_t>(received.size());
    // The report's text starts after the four header bytes.
    const auto text = received.size() > 4 ? received.subspan(4) : std::span<const std::uint8_t>{};
    memo.setText(std::string(text.begin(), text.end()));
    return true;
}

}  // namespace corax::devhub::services
