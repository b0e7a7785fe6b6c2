/*
 * Builds the logger's control requests and reads their replies through the engine's sendAndWait,
 * picking reply bytes with replyByte. Most functions send one fixed body through exchange and read
 * R[2] or later bytes. Some first clear RawReply or reset the exchange, and some pause on the
 * engine's clock before or after. The configuration erase in any mode but 1 bypasses the engine:
 * it writes a three-byte frame straight to the USB, GPRS or live-spool transport and logs it
 * itself. Outputs stay untouched after a failed exchange, except in requestVehicleId and
 * startStopLogging, which fill the record regardless.
 */
#include "services/control.hpp"

#include <algorithm>
#include <chrono>

#include "engine/serial_communication.hpp"
#include "protocol/commands.hpp"
#include "protocol/reply_download.hpp"
#include "services/direct_usb.hpp"
#include "services/firmware_version.hpp"

namespace corax::devhub::services {

namespace {

namespace cmd = protocol::cmd;
using std::chrono::milliseconds;

std::uint8_t reply(const Engine& engine, std::size_t index) { return replyByte(engine, index); }

// Four reply bytes from `first`, high byte first: bytes 00 00 01 00 give 256.
std::uint32_t bigEndian32(const Engine& engine, std::size_t first)
{
    return static_cast<std::uint32_t>(reply(engine, first)) << 24 |
           static_cast<std::uint32_t>(reply(engine, first + 1)) << 16 |
           static_cast<std::uint32_t>(reply(engine, first + 2)) << 8 | reply(engine, first + 3);
}

// The brace list becomes the request body; `normal` is passed on as sendAndWait's third argument.
bool exchange(Engine& engine, std::initializer_list<std::uint8_t> body, std::uint16_t timeoutMs, bool normal)
{
    return engine.sendAndWait(std::span(body.begin(), body.size()), timeoutMs, normal);
}

// Sends the caller's ready-made body (it already ends with its sum), with
// the reply time-out as the previous operation left it.
bool sendPreparedBody(Engine& engine, std::span<const std::uint8_t> message)
{
    if (message.empty()) {
        return false;
    }
    // Byte 0 is the frame length N. With N = 6 the four bytes at indices 1..4 go out. An N below
    // 4, or a buffer without index N-2, is rejected before anything is sent.
    const std::size_t n = message[0];
    if (n < 4 || n - 2 >= message.size()) {
        return false;
    }
    // SendAndWait takes no mode argument, so the normal-request flag is set on the engine
    // beforehand.
    engine.NormalRequest = true;
    return engine.SendAndWait(message.subspan(1, n - 2));
}

// Length byte 3, then the direct erase command twice, written to the transport as it stands.
constexpr std::array<std::uint8_t, 3> kEraseFrame{0x03, cmd::kEraseVehicleDirect, cmd::kEraseVehicleDirect};

}  // namespace

bool sleepEnable(Engine& engine) { return exchange(engine, {cmd::kSleepEnable}, 5000, true); }

bool isLogging(Engine& engine)
{
    return exchange(engine, {cmd::kCard, cmd::card::kIsLogging}, 5000, true) && reply(engine, 2) == 1;
}

std::uint8_t cardEraseStatus(Engine& engine)
{
    if (!exchange(engine, {cmd::kCardEraseStatus}, 5000, true)) {
        return 0;
    }
    const std::uint8_t status = reply(engine, 2);
    // A zero status comes back as 1, so that 0 means only that no answer came.
    return status == 0 ? 1 : status;
}

bool requestEraseVehicle(Engine& engine, std::uint8_t mode)
{
    // The exchange's result is ignored; mode 1 reports true either way.
    if (mode == 1) {
        engine.showStatus("Erasing Corax Configuration.");
        exchange(engine, {cmd::kEraseVehicle}, 2000, true);
        return true;
    }
    auto& transports = engine.transports();
    std::array<std::uint8_t, kUsbReadCapacity> block{};
    // count stays -1 on a failed write or an unlisted interface, so nothing is logged as received.
    std::int32_t count = -1;
    bool written = true;
    engine.logSent(kEraseFrame);
    switch (engine.InterfaceCode) {
    case kInterfaceUsb:
        written = !writeFailed(transports.usbWrite(kEraseFrame));
        count = written ? usbReadSkippingStatus(transports, 2000, 64, block) : -1;
        break;
    case kInterfaceGprs:
        written = !writeFailed(transports.gprsWrite(engine.gprsSocket(), kEraseFrame));
        count = written ? transports.gprsRead(engine.gprsSocket(), false, 2000, block) : -1;
        break;
    case kInterfaceLiveSpool:
        written = !writeFailed(transports.tcpWrite(kEraseFrame));
        count = written ? transports.tcpRead(false, 5, 64, block) : -1;
        break;
    default: break;
    }
    if (count > 0) {
        // At most 64 bytes of the reply are logged, whatever count says.
        engine.logReceived(std::span(block).first(std::min<std::size_t>(static_cast<std::size_t>(count), 64)));
    }
    // Reached whether or not the write or the read worked.
    engine.addEvent("Corax Reconfiguring in progress");
    engine.showStatus("Corax Reconfiguring.");
    return true;
}

bool readWriteDateTime(Engine& engine, std::span<std::uint8_t, kDateTimeLength> record)
{
    std::array<std::uint8_t, 1 + kDateTimeLength> body{cmd::kDateTime};
    std::copy(record.begin(), record.end(), body.begin() + 1);
    // On a failed exchange the record keeps the caller's bytes, and true is still returned.
    if (engine.sendAndWait(body, 5000, true)) {
        for (std::size_t i = 0; i < record.size(); ++i) {
            record[i] = reply(engine, 2 + i);
        }
    }
    return true;
}

std::array<std::uint8_t, kDateTimeLength> dateTimeRecord(const std::tm& local)
{
    // tm_wday counts from Sunday = 0; the logger from Monday = 1 to Sunday = 7.
    const int weekday = local.tm_wday == 0 ? 7 : local.tm_wday;
    // tm_mon counts from 0, so 1 is added. The year is reduced modulo 100, so tm_year 123 gives
    // (123 + 1900) % 100 = 23.
    return {kDateTimeSet,
            static_cast<std::uint8_t>(local.tm_sec),
            static_cast<std::uint8_t>(local.tm_min),
            static_cast<std::uint8_t>(local.tm_hour),
            static_cast<std::uint8_t>(weekday),
            static_cast<std::uint8_t>(local.tm_mday),
            static_cast<std::uint8_t>(local.tm_mon + 1),
            static_cast<std::uint8_t>((local.tm_year + 1900) % 100)};
}

bool setNewTime(Engine& engine)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // If the conversion fails, false is returned and nothing is sent.
    if (localtime_r(&now, &local) == nullptr) {
        return false;
    }
    auto record = dateTimeRecord(local);
    return readWriteDateTime(engine, record);
}

bool setVehicleId(Engine& engine, std::uint8_t a, std::span<const std::uint8_t> characters)
{
    // Longer input is refused. Shorter input sends only the two header bytes and the characters
    // given, not a padded record.
    if (characters.size() > kVehicleIdRecordLength) {
        return false;
    }
    std::array<std::uint8_t, 2 + kVehicleIdRecordLength> body{cmd::kSetVehicleId, a};
    std::copy(characters.begin(), characters.end(), body.begin() + 2);
    return engine.sendAndWait(std::span(body).first(2 + characters.size()), 5000, false);
}

bool requestVehicleId(Engine& engine, std::uint8_t code, DiagReplyRecord& record)
{
    const bool ok = exchange(engine, {cmd::kRequestVehicleId, code}, 1000, false);
    // Taken from the reply buffer as it stands, also after a failed exchange.
    const std::uint8_t replyCode = reply(engine, 2);
    record.replyCode = replyCode;
    auto& state = downloadState();
    // frameCountFromReply also reads the buffer as it stands. Frames are downloaded only after a
    // successful exchange, but the record is always filled from the download state, so after a
    // failure it holds whatever the state already had.
    state.frameCount = frameCountFromReply(engine);
    const bool result = ok && downloadReplyFrames(engine, state, replyCode);
    copyToRecord(state, record);
    return result;
}

bool getCoraxVehicleId(Engine& engine, std::span<std::uint8_t, kCoraxVehicleIdLength> out)
{
    // Normal reply mode and a reset exchange come before the request; the eight bytes are then
    // taken from R[2] on.
    engine.RawReply = false;
    engine.ResetExchange();
    if (!exchange(engine, {cmd::kVehicleIdOrKLineInit, 0x00, 0x00}, 5000, true)) {
        return false;
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = reply(engine, 2 + i);
    }
    return true;
}

bool clearActiveVehicle(Engine& engine)
{
    // A fixed 500 ms pause precedes the system-information request, whose reply bytes are not
    // read.
    engine.clock().sleep(milliseconds(500));
    return exchange(engine, {cmd::kSysInfo}, 5000, true);
}

bool requestClearCoraxCfg(Engine& engine)
{
    // Pending messages are processed first. The 2-second pause follows only a success, and
    // ResetExchange runs in both cases.
    engine.processMessages();
    engine.RawReply = false;
    const bool ok = exchange(engine, {cmd::kCard, cmd::card::kClearCoraxCfg}, 5000, true);
    if (ok) {
        engine.clock().sleep(milliseconds(2000));
    }
    engine.ResetExchange();
    return ok;
}

bool startDataLogging(Engine& engine, std::uint8_t a) { return exchange(engine, {cmd::kLogging, a}, 10000, false); }

bool startStopLogging(Engine& engine, std::uint8_t mode, std::uint16_t value, DiagReplyRecord& record)
{
    engine.RawReply = false;
    // Mode 2 waits 30 s, mode 6 waits 60 s and any other mode 5 s. Only modes 3 to 6 go as normal
    // requests.
    const std::uint16_t timeout = mode == 2 ? 30000 : mode == 6 ? 60000 : 5000;
    const bool normal = mode >= 3 && mode <= 6;
    const auto high = static_cast<std::uint8_t>(value >> 8);
    const auto low = static_cast<std::uint8_t>(value & 0xFF);
    // Only mode 5 sends the whole 16-bit value, high byte first; the other modes send its low byte
    // alone.
    const bool ok = mode == 5 ? exchange(engine, {cmd::kLogging, mode, high, low}, timeout, normal)
                              : exchange(engine, {cmd::kLogging, mode, low}, timeout, normal);
    // Whatever the result: the reply as the buffer holds it, and what the
    // last download left in the collection.
    const std::int32_t length = std::max<std::int32_t>(engine.ReplyLength, 0);
    // The copy is bounded by the reply length (0 if negative), by the record's payload area and by
    // what lies in the buffer past index 2.
    const std::size_t copied =
        std::min({static_cast<std::size_t>(length), kReplyAreaSize, engine.ReplyBuffer.size() - 2});
    std::copy_n(engine.ReplyBuffer.begin() + 2, copied, record.payload);
    std::copy(downloadState().payload.begin(), downloadState().payload.end(), record.rawArea);
    record.length = length;
    // RawReply is cleared again, so the next operation starts in normal mode.
    engine.RawReply = false;
    return ok;
}

bool gprsLocation(Engine& engine, std::uint8_t a)
{
    // The argument byte is sent twice.
    return exchange(engine, {cmd::kCard, cmd::card::kGprsLocation, a, a}, 5000, true);
}

bool gprsSettings(Engine& engine, std::span<const std::uint8_t, kGprsSettingsLength> record)
{
    std::array<std::uint8_t, 2 + kGprsSettingsLength> body{cmd::kCard, cmd::card::kGprsSettings};
    std::copy(record.begin(), record.end(), body.begin() + 2);
    if (!engine.sendAndWait(body, 5000, true)) {
        return false;
    }
    // Only R[2] = 1 succeeds. A code other than 0 or 1 fails without a message.
    switch (reply(engine, 2)) {
    case 1: engine.messageBox("GPRS settings were updated succesfully!"); return true;
    case 0: engine.messageBox("GPRS settings update failed !"); return false;
    default: return false;
    }
}

bool sendWiFiSettings(Engine& engine, std::span<const std::uint8_t> message)
{
    return sendPreparedBody(engine, message);
}

bool getWiFiSettings(Engine& engine, std::span<std::uint8_t> message)
{
    // Indices 1..100 are cleared, so an earlier reply cannot pass for this one.
    std::fill_n(engine.ReplyBuffer.begin() + 1, 100, std::uint8_t{0});
    if (!sendPreparedBody(engine, message)) {
        return false;
    }
    // Byte 0 of the caller's buffer is overwritten with the low byte of the reply length. Up to
    // that many reply bytes follow from index 1, cut to both buffer sizes.
    message[0] = static_cast<std::uint8_t>(engine.ReplyLength & 0xFF);
    const std::size_t wanted = static_cast<std::size_t>(std::max<std::int32_t>(engine.ReplyLength, 0));
    const std::size_t n = std::min({wanted, message.size() - 1, engine.ReplyBuffer.size() - 1});
    std::copy_n(engine.ReplyBuffer.begin() + 1, n, message.begin() + 1);
    return true;
}

bool calibrateAccel(Engine& engine)
{
    // Success needs the command's echo at R[1] and a zero status at R[2].
    return exchange(engine, {cmd::kAccel, 0x01}, 1000, true) && reply(engine, 1) == cmd::kAccel &&
           reply(engine, 2) == 0;
}

bool resetAccel(Engine& engine)
{
    // Older firmware, or a version that cannot be read, is refused without sending.
    const auto version = firmwareVersionNumber(engine);
    if (!version || *version < kResetAccelFrom) {
        return false;
    }
    return exchange(engine, {cmd::kAccel, 0x02}, 1000, true);
}

bool requestStartSequence(Engine& engine, std::uint8_t a, std::uint32_t b, std::uint32_t c)
{
    if (a == 1) {
        engine.showStatus("Uploading New Configuration in progress. . .");
    }
    // Body: the command, then `a`, then b and c, each high byte first.
    protocol::RequestBody body(cmd::kStartSequence);
    body.push(a);
    body.pushBigEndian32(b);
    body.pushBigEndian32(c);
    return engine.sendAndWait(body.bytes(), 5000, true);
}

bool requestEndSequence(Engine& engine)
{
    // The exchange's result is discarded.
    exchange(engine, {cmd::kEndSequence, 0x01}, 5000, true);
    return true;
}

bool requestFormatStatus(Engine& engine, std::uint32_t& total, std::uint32_t& done)
{
    // The one-second pause precedes every poll. total comes from R[2..5] and done from R[6..9],
    // and neither is touched on failure.
    engine.clock().sleep(milliseconds(1000));
    if (!exchange(engine, {cmd::kFormatStatus}, 2000, true)) {
        return false;
    }
    total = bigEndian32(engine, 2);
    done = bigEndian32(engine, 6);
    return true;
}

std::uint8_t requestFormatSd(Engine& engine)
{
    // A failed exchange yields 255, otherwise R[2]. The 100 ms pause follows in both cases.
    const std::uint8_t status =
        exchange(engine, {cmd::kCard, cmd::card::kFormatSd}, 5000, true) ? reply(engine, 2) : std::uint8_t{255};
    engine.clock().sleep(milliseconds(100));
    return status;
}

std::uint8_t requestFolderExist(Engine& engine, std::span<const std::uint8_t> data)
{
    // Data longer than kMaxFolderBytes returns 255 without sending. Byte 2 of the body carries the
    // data's length.
    if (data.size() > kMaxFolderBytes) {
        return 255;
    }
    std::array<std::uint8_t, 3 + kMaxFolderBytes> body{cmd::kCard, cmd::card::kFolderExist,
                                                       static_cast<std::uint8_t>(data.size())};
    std::copy(data.begin(), data.end(), body.begin() + 3);
    return engine.sendAndWait(std::span(body).first(3 + data.size()), 5000, true) ? reply(engine, 2)
                                                                                  : std::uint8_t{255};
}

}  // namespace corax::devhub::services
