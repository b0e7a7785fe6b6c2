/*
 * Implements the message layer. handle() records each message, applies the scripted Behaviour
 * (silence, drop, no connection, empty status, held replies), then picks a registered handler or
 * echoes the payload. Handlers live in a map keyed by command plus sub byte, kAnySub, or
 * kShortMessage plus the last byte, and each carries a registration number so that the later match
 * wins. The constructor loads or creates the stored state, then registers the record, clock and
 * firmware handlers; these take mutex_ themselves because handle() calls handlers unlocked. Each
 * change to records, settings or the clock is written out through persist().
 */
#include "logger_core.hpp"

#include <algorithm>
#include <ctime>
#include <deque>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>

#include "logger_state.hpp"
#include "protocol/commands.hpp"
#include "protocol/envelope.hpp"

namespace corax::sim {

namespace cmd = protocol::cmd;
using protocol::kMaxFrameLength;

namespace {
// Negative reply code for a request whose payload is too short.
constexpr std::uint8_t kRequestOutOfRange = 0x31;
constexpr std::size_t kFirmwareTextLength = 23;
constexpr std::size_t kClockRecordLength = 8;
constexpr std::uint8_t kClockSetMarker = 2;

// Handler key: the command byte, and the sub byte or none for the whole command.
using HandlerKey = std::pair<std::uint8_t, int>;
constexpr int kAnySub = -1;
// Keys from 0x100 to 0x1FF cannot collide with sub bytes (0..255) or kAnySub (-1) in the same map.
constexpr int kShortMessage = 0x100;  // + the last byte: keys of three-byte messages

struct Registered {
    Handler handler;
    // Taken from State::registrations at registration; handle() compares it to let the newer of
    // two matching handlers win.
    std::uint64_t order = 0;
};

std::int64_t localUtcOffsetSeconds(std::chrono::system_clock::time_point now)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    // When local time cannot be worked out, the offset is 0 and the fresh clock shows UTC.
    if (!localtime_r(&t, &local))
        return 0;
    // Seconds east of UTC; at UTC+2 this is 7200, added to every clock reading.
    return local.tm_gmtoff;
}
}  // namespace

Bytes makeReply(std::uint8_t command, std::span<const std::uint8_t> data)
{
    // Data beyond kMaxFrameLength - 3 is dropped so that length byte, echo, data and sum together
    // stay within the frame limit.
    const std::size_t dataLength = std::min(data.size(), kMaxFrameLength - 3);
    Bytes reply;
    reply.reserve(dataLength + 3);
    reply.push_back(static_cast<std::uint8_t>(dataLength + 3));
    reply.push_back(command);
    reply.insert(reply.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(dataLength));
    // The sum covers echo and data, not the length byte.
    reply.push_back(protocol::checksum(std::span<const std::uint8_t>(reply).subspan(1)));
    return reply;
}

Bytes statusReply(std::uint8_t state, std::uint8_t acknowledge)
{
    return {0x04, protocol::kStatusEcho, state, acknowledge};
}

struct LoggerCore::State {
    std::string name;
    LoggerOptions options;
    Behaviour behaviour;
    LoggerState stored;
    std::deque<ReceivedMessage> received;
    std::size_t messageCount = 0;
    std::map<HandlerKey, Registered> handlers;
    std::uint64_t registrations = 0;
    std::optional<Bytes> pending;  // the data reply held back for a later ping
    int pingsLeft = 0;
    bool holdsNothing = false;  // the last request was turned away with 04 40 00 00
    bool reportedSaveError = false;

    std::chrono::system_clock::time_point now() const
    {
        return options.clock ? options.clock() : std::chrono::system_clock::now();
    }

    std::span<std::uint8_t> recordBytes(Record which)
    {
        switch (which) {
        case Record::Manufacturing: return stored.manufacturing;
        case Record::User: return stored.user;
        case Record::Application: return stored.application;
        case Record::System: break;
        }
        return stored.system;
    }

    void persist()
    {
        if (options.stateFile.empty())
            return;
        try {
            saveLoggerState(options.stateFile, stored);
            // Cleared on success, so a failure after a recovery is reported again.
            reportedSaveError = false;
        } catch (const std::exception& e) {
            // The simulator keeps answering from memory; say it once.
            if (!reportedSaveError)
                std::cerr << "corax-sim " << name << ": " << e.what() << std::endl;
            reportedSaveError = true;
        }
    }

    std::array<std::uint8_t, 7> clockFields() const
    {
        // The logger's time is the PC's time plus the stored offset, broken down with gmtime; the
        // offset already holds any local-time shift.
        const auto t = std::chrono::system_clock::to_time_t(now()) + stored.clockOffsetSeconds;
        std::tm tm{};
        gmtime_r(&t, &tm);
        // A leap second (60) is sent as 59, and Sunday (tm_wday 0) as 7, giving Monday = 1 to
        // Sunday = 7.
        return {static_cast<std::uint8_t>(tm.tm_sec == 60 ? 59 : tm.tm_sec),
                static_cast<std::uint8_t>(tm.tm_min),
                static_cast<std::uint8_t>(tm.tm_hour),
                static_cast<std::uint8_t>(tm.tm_wday == 0 ? 7 : tm.tm_wday),
                static_cast<std::uint8_t>(tm.tm_mday),
                static_cast<std::uint8_t>(tm.tm_mon + 1),
                static_cast<std::uint8_t>(tm.tm_year % 100)};
    }

    // Sets the clock from D8 fields; false (clock unchanged) when a field is out of range.
    bool setClock(std::span<const std::uint8_t, 7> f)
    {
        const auto [sec, min, hour, weekday, day, month, year] = std::tuple{f[0], f[1], f[2], f[3], f[4], f[5], f[6]};
        if (sec > 59 || min > 59 || hour > 23 || weekday < 1 || weekday > 7 || day < 1 || day > 31 || month < 1 ||
            month > 12 || year > 99)
            return false;
        std::tm tm{};
        tm.tm_sec = sec;
        tm.tm_min = min;
        tm.tm_hour = hour;
        tm.tm_mday = day;
        tm.tm_mon = month - 1;
        // The two-digit year is taken as 2000 + year.
        tm.tm_year = 100 + year;
        // timegm normalises tm in place: day 31, month 2, year 23 becomes 3 March, so tm_mday no
        // longer matches and the date is refused.
        const std::time_t wanted = timegm(&tm);
        if (tm.tm_mday != day)  // 31 February and the like
            return false;
        // The weekday follows from the date; the one sent is not kept apart.
        stored.clockOffsetSeconds = wanted - std::chrono::system_clock::to_time_t(now());
        return true;
    }
};

LoggerCore::LoggerCore(std::string name) : LoggerCore(std::move(name), LoggerOptions{}) {}

LoggerCore::LoggerCore(std::string name, LoggerOptions options) : state_(std::make_unique<State>())
{
    auto& s = *state_;
    s.name = std::move(name);
    s.options = std::move(options);
    s.stored = defaultLoggerState(s.name);
    // A fresh logger shows the PC's local time.
    s.stored.clockOffsetSeconds = localUtcOffsetSeconds(s.now());
    if (!s.options.stateFile.empty()) {
        // When nothing is loaded, persist() writes the fresh default state out at once.
        if (auto loaded = loadLoggerState(s.options.stateFile, s.stored))
            s.stored = *loaded;
        else
            s.persist();
    }

    for (std::uint8_t sub = cmd::records::kWriteManufacturing; sub <= cmd::records::kReadSys; ++sub) {
        registerSubHandler(cmd::kRecords, sub, [this, sub](std::span<const std::uint8_t> message) {
            // Subs pair up per record: (sub - 1) / 2 picks the record and an odd sub writes; sub 5
            // gives 2, Application, and writes, and sub 6 reads it.
            const auto which = static_cast<Record>((sub - 1) / 2);
            const bool write = (sub % 2) == 1;
            // Sub handlers are only looked up for messages longer than 3 bytes, so size - 4 cannot
            // underflow here.
            const auto payload = message.subspan(3, message.size() - 4);  // after the sub byte, before the sum
            std::lock_guard lock(mutex_);
            auto record = state_->recordBytes(which);
            if (write) {
                // A payload shorter than the record gets reply code 0x31 and leaves the record
                // untouched; extra payload bytes are ignored.
                if (payload.size() < record.size())
                    return makeReply(cmd::kRecords, std::array{kRequestOutOfRange});
                if (which == Record::Manufacturing) {
                    // The management program writes 0 where it sets nothing
                    // (hardware version and options) and only the LAN bit of byte 5.
                    Bytes merged(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(record.size()));
                    for (const std::size_t kept : {0u, 4u})
                        if (merged[kept] == 0)
                            merged[kept] = record[kept];
                    // Only bit 0 comes from the write: stored 0x06 with written 0x01 gives 0x07.
                    merged[5] = static_cast<std::uint8_t>((record[5] & ~1u) | (merged[5] & 1u));
                    std::copy(merged.begin(), merged.end(), record.begin());
                } else {
                    std::copy_n(payload.begin(), record.size(), record.begin());
                }
                state_->persist();
            }
            // Reads and writes both answer with the record as it stands after any write.
            return makeReply(cmd::kRecords, record);
        });
    }
    registerHandler(cmd::kDateTime, [this](std::span<const std::uint8_t> message) {
        const auto payload = message.subspan(2, message.size() - 3);
        // A request without payload counts as marker 1, a read.
        const std::uint8_t marker = payload.empty() ? 1 : payload[0];
        std::lock_guard lock(mutex_);
        // A set needs marker 2 plus all 7 fields; a shorter set is answered as a read, and refused
        // fields also leave the clock unchanged.
        if (marker == kClockSetMarker && payload.size() >= kClockRecordLength) {
            if (state_->setClock(payload.subspan<1, 7>()))
                state_->persist();
        }
        std::array<std::uint8_t, kClockRecordLength> record{marker};
        const auto fields = state_->clockFields();
        std::copy(fields.begin(), fields.end(), record.begin() + 1);
        return makeReply(cmd::kDateTime, record);
    });
    registerHandler(cmd::kFirmwareVersion, [this](std::span<const std::uint8_t>) {
        // Zero-filled, so a shorter version text is padded and a longer one is cut to 23 bytes.
        std::array<std::uint8_t, kFirmwareTextLength> text{};
        std::lock_guard lock(mutex_);
        const auto& version = state_->options.firmwareVersion;
        std::copy_n(version.begin(), std::min(version.size(), text.size()), text.begin());
        return makeReply(cmd::kFirmwareVersion, text);
    });
}

LoggerCore::~LoggerCore() = default;

const std::string& LoggerCore::name() const { return state_->name; }

Response LoggerCore::handle(std::span<const std::uint8_t> message)
{
    std::unique_lock lock(mutex_);
    auto& s = *state_;
    // Counted before any Behaviour check, so silent and dropped messages are counted and recorded
    // too.
    ++s.messageCount;
    s.received.push_back({Bytes(message.begin(), message.end()), std::chrono::steady_clock::now()});
    // Only the newest receivedLimit messages are kept; 0 keeps them all.
    if (s.options.receivedLimit > 0 && s.received.size() > s.options.receivedLimit)
        s.received.pop_front();

    Response response;
    const Behaviour& b = s.behaviour;
    if (b.silent)
        return response;
    if (b.dropOnNextMessage) {
        // A one-shot flag: it is cleared here, so only one message is dropped.
        s.behaviour.dropOnNextMessage = false;
        response.dropConnection = true;
        return response;
    }
    response.delay = b.replyDelay;
    // A splitReplies of 0 is treated as 1.
    response.splitInto = std::max<std::size_t>(1, b.splitReplies);
    if (b.noConnection) {
        // Every message that gets this far, pings included, gets this status and nothing else.
        response.blocks.push_back(statusReply(protocol::state::kIdle, protocol::ack::kNoConnection));
        return response;
    }

    if (message.empty())
        return response;
    // The announced length is capped by the bytes actually present, and bytes past it are ignored.
    const auto length = std::min(protocol::messageLength(message[0]), message.size());
    if (length < 3)
        return response;  // not even length, command and sum: line noise
    const auto request = message.first(length);
    const std::uint8_t command = request[1];

    // With pingsBeforeAnswer 3, the request sets pingsLeft to 3; pings one to three each get the
    // busy status and count down, and the fourth gets the held data reply.
    if (command == cmd::kPing && length == 3) {
        if (s.pending && s.pingsLeft > 0) {
            --s.pingsLeft;
            response.blocks.push_back(statusReply(b.busyState, protocol::ack::kHolding));
        } else if (s.pending) {
            response.blocks.push_back(std::move(*s.pending));
            s.pending.reset();
        } else if (s.holdsNothing) {
            response.blocks.push_back(statusReply(b.emptyState, b.emptyAck));
        } else {
            response.blocks.push_back(statusReply(protocol::state::kIdle, protocol::ack::kNone));
        }
        return response;
    }

    // Any request other than the ping ends the empty-status answers to pings.
    s.holdsNothing = false;
    // The new request is dropped, not queued; the held reply and pingsLeft stay as they are.
    if (s.pending) {  // busy with the previous request: this one is not taken
        response.blocks.push_back(statusReply(b.busyState, protocol::ack::kHolding));
        return response;
    }
    if (b.emptyStatusCount > 0) {
        // b refers to the same Behaviour, so the decrement changes the script that later messages
        // see.
        --s.behaviour.emptyStatusCount;
        s.holdsNothing = true;
        response.blocks.push_back(statusReply(b.emptyState, b.emptyAck));
        return response;
    }

    // The later registration of a matching whole-command and sub handler wins.
    const Registered* chosen = nullptr;
    // For a three-byte message the second key repeats the first, since there is no sub byte to
    // match.
    for (const HandlerKey& key :
         {HandlerKey{command, kAnySub}, HandlerKey{command, length > 3 ? request[2] : kAnySub}}) {
        const auto found = s.handlers.find(key);
        if (found != s.handlers.end() && (!chosen || found->second.order > chosen->order))
            chosen = &found->second;
    }
    if (length == 3) {
        // A short handler overrides whatever was chosen above, however late the others were
        // registered.
        const auto found = s.handlers.find(HandlerKey{command, kShortMessage + request[2]});
        if (found != s.handlers.end())
            chosen = &found->second;
    }
    Bytes reply;
    if (chosen) {
        // Copied before unlocking, so a handler registered while this one runs cannot replace the
        // function being called.
        const Handler handler = chosen->handler;
        lock.unlock();
        try {
            reply = handler(request);
        } catch (const std::exception& e) {
            // A faulty module of the simulator must not take its link down:
            // the request goes unanswered, as on a logger that ignored it.
            std::cerr << "corax-sim " << s.name << ": handler for command 0x" << std::hex << int{command} << std::dec
                      << " failed: " << e.what() << std::endl;
            reply.clear();
        }
        // Locked again before pending, pingsLeft and the behaviour are touched.
        lock.lock();
    } else {
        // Echo: positive reply code, then the request's payload.
        Bytes data{0x00};
        // The payload lies between the command byte and the sum.
        data.insert(data.end(), request.begin() + 2, request.end() - 1);
        reply = makeReply(command, data);
    }
    // An empty reply is not held back either, so later pings still find nothing pending.
    if (reply.empty())
        return response;
    // Read after the handler ran, so a behaviour set while it ran unlocked applies to this reply.
    if (s.behaviour.pingsBeforeAnswer > 0) {
        s.pending = std::move(reply);
        s.pingsLeft = s.behaviour.pingsBeforeAnswer;
        response.blocks.push_back(statusReply(s.behaviour.busyState, protocol::ack::kHolding));
    } else {
        response.blocks.push_back(std::move(reply));
    }
    return response;
}

void LoggerCore::setBehaviour(const Behaviour& behaviour)
{
    std::lock_guard lock(mutex_);
    state_->behaviour = behaviour;
}

Behaviour LoggerCore::behaviour() const
{
    std::lock_guard lock(mutex_);
    return state_->behaviour;
}

void LoggerCore::registerHandler(std::uint8_t command, Handler handler)
{
    std::lock_guard lock(mutex_);
    // Re-registering a key replaces the earlier handler and gives it the newest order.
    state_->handlers[{command, kAnySub}] = {std::move(handler), ++state_->registrations};
}

void LoggerCore::registerSubHandler(std::uint8_t command, std::uint8_t sub, Handler handler)
{
    std::lock_guard lock(mutex_);
    state_->handlers[{command, sub}] = {std::move(handler), ++state_->registrations};
}

void LoggerCore::registerShortHandler(std::uint8_t command, std::uint8_t last, Handler handler)
{
    std::lock_guard lock(mutex_);
    state_->handlers[{command, kShortMessage + last}] = {std::move(handler), ++state_->registrations};
}

std::vector<ReceivedMessage> LoggerCore::received() const
{
    std::lock_guard lock(mutex_);
    return {state_->received.begin(), state_->received.end()};
}

void LoggerCore::clearReceived()
{
    std::lock_guard lock(mutex_);
    state_->received.clear();
}

std::size_t LoggerCore::messageCount() const
{
    std::lock_guard lock(mutex_);
    return state_->messageCount;
}

void LoggerCore::setFirmwareVersion(std::string text)
{
    std::lock_guard lock(mutex_);
    state_->options.firmwareVersion = std::move(text);
}

std::string LoggerCore::firmwareVersion() const
{
    std::lock_guard lock(mutex_);
    return state_->options.firmwareVersion;
}

Bytes LoggerCore::record(Record which) const
{
    std::lock_guard lock(mutex_);
    const auto bytes = state_->recordBytes(which);
    return {bytes.begin(), bytes.end()};
}

void LoggerCore::setRecord(Record which, std::span<const std::uint8_t> bytes)
{
    std::lock_guard lock(mutex_);
    auto record = state_->recordBytes(which);
    // Cleared first, so shorter input leaves the rest of the record zero; longer input is cut.
    std::fill(record.begin(), record.end(), 0);
    std::copy_n(bytes.begin(), std::min(bytes.size(), record.size()), record.begin());
    state_->persist();
}

std::optional<Bytes> LoggerCore::setting(const std::string& name) const
{
    std::lock_guard lock(mutex_);
    const auto found = state_->stored.settings.find(name);
    if (found == state_->stored.settings.end())
        return std::nullopt;
    return found->second;
}

void LoggerCore::setSetting(const std::string& name, std::span<const std::uint8_t> bytes)
{
    // Checked before locking and storing, so a bad name changes nothing and throws.
    if (!isSettingName(name))
        throw std::invalid_argument("setting name '" + name + "'");
    std::lock_guard lock(mutex_);
    state_->stored.settings[name].assign(bytes.begin(), bytes.end());
    state_->persist();
}

std::array<std::uint8_t, 7> LoggerCore::clockFields() const
{
    std::lock_guard lock(mutex_);
    return state_->clockFields();
}

}  // namespace corax::sim
