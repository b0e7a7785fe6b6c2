/*
 * Simulates a dash device behind a channel. The host opens the channel on a free bus, defines the
 * box, and only then can it send frames. Each send records the frame, takes the next scripted
 * behaviour queued for that letter (or acts at once if none is queued) and keeps a single pending
 * answer. fetch hands that answer out once, after the scripted empty fetches and due time. step
 * runs the configuration sequence: handshake, set node, begin with a total size, numbered packages
 * of data frames closed by a 16-bit sum, and end. All state is guarded by mutex_.
 */
#include "dash/dash.hpp"

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace corax::sim {

using namespace dash;

Dash::Dash() : Dash(Options{}) {}

Dash::Dash(Options options) : options_(std::move(options)) {}

std::chrono::steady_clock::time_point Dash::now() const
{
    // The optional injected clock lets tests decide when delayed answers fall due.
    return options_.clock ? options_.clock() : std::chrono::steady_clock::now();
}

void Dash::addScript(std::uint8_t letter, Scripted entry, int frames)
{
    // The check runs before anything is queued, so a bad call leaves the scripts untouched.
    if (frames < 0 || entry.emptyFetches < 0 || entry.after.count() < 0)
        throw std::invalid_argument("negative count or delay in a dash script");
    std::lock_guard lock(mutex_);
    auto& queue = scripts_[letter];
    // Each frame sent with this letter consumes one copy, in order; a frames value of 0 queues
    // nothing.
    for (int i = 0; i < frames; ++i)
        queue.push_back(entry);
}

void Dash::ignore(std::uint8_t letter, int frames) { addScript(letter, {Scripted::Kind::Ignore}, frames); }

void Dash::refuse(std::uint8_t letter, std::uint8_t status, int frames)
{
    addScript(letter, {Scripted::Kind::Refuse, status}, frames);
}

void Dash::delay(std::uint8_t letter, int emptyFetches, std::chrono::milliseconds after, int frames)
{
    addScript(letter, {Scripted::Kind::Delay, 0, emptyFetches, after}, frames);
}

// The id and the last argument are not used. Reopening clears the box definition and any pending
// answer.
std::uint8_t Dash::openChannel(std::uint8_t bus, std::uint32_t, std::uint8_t)
{
    std::lock_guard lock(mutex_);
    const auto& free = options_.freeBuses;
    if (std::find(free.begin(), free.end(), bus) == free.end())
        return kBusNotFree;
    channelBus_ = bus;
    boxDefined_ = false;
    pending_.reset();
    return kChannelOk;
}

std::uint8_t Dash::defineBox(std::uint8_t bus, std::uint8_t box, std::uint32_t)
{
    std::lock_guard lock(mutex_);
    if (channelBus_ != bus)
        return kChannelClosed;
    // The box must match options_.boxCode, and the bus must be the one that was opened.
    if (box != options_.boxCode)
        return kWrongBox;
    boxDefined_ = true;
    return kChannelOk;
}

std::uint8_t Dash::closeChannel(std::uint8_t bus)
{
    std::lock_guard lock(mutex_);
    if (channelBus_ != bus)
        return kChannelClosed;
    channelBus_.reset();
    boxDefined_ = false;
    pending_.reset();
    return kChannelOk;
}

bool Dash::slowStart() const { return options_.slowStart; }

std::uint32_t Dash::answerId() const { return options_.answerId; }

std::uint8_t Dash::send(const DashFrame& frame)
{
    std::lock_guard lock(mutex_);
    // A frame sent while the channel is not ready is not recorded and changes no state.
    if (!channelBus_ || !boxDefined_)
        return kChannelClosed;
    received_.push_back(frame);
    pending_.reset();  // the dash answers the newest frame only

    const std::uint8_t letter = frame[0];
    // A default Delay has zero empty fetches and zero delay, so the answer is due at once.
    Scripted script{Scripted::Kind::Delay};  // no script: act at once
    if (auto found = scripts_.find(letter); found != scripts_.end() && !found->second.empty()) {
        script = found->second.front();
        found->second.pop_front();
    }
    switch (script.kind) {
    case Scripted::Kind::Ignore: break;
    // A refusal does not run step, so the configuration state stays unchanged.
    case Scripted::Kind::Refuse: pending_ = PendingAnswer{answer(letter, script.status), 0, now()}; break;
    // step changes state at send time, even if a later frame replaces this answer before it is
    // fetched.
    case Scripted::Kind::Delay: pending_ = PendingAnswer{step(frame), script.emptyFetches, now() + script.after}; break;
    }
    return kChannelOk;
}

std::optional<DashFrame> Dash::fetch()
{
    std::lock_guard lock(mutex_);
    if (!pending_)
        return std::nullopt;
    // Empty fetches are used up before the due time is checked.
    if (pending_->emptyFetches > 0) {
        --pending_->emptyFetches;
        return std::nullopt;
    }
    if (now() < pending_->dueAt)
        return std::nullopt;
    const DashFrame frame = pending_->frame;
    pending_.reset();
    return frame;
}

DashFrame Dash::answer(std::uint8_t letter, std::uint8_t status) const
{
    // Handshake and set-node answers echo the identity from byte 2 on. Other answers carry the
    // node there, or 0 before any node is set.
    DashFrame frame{letter, status};
    if (letter == kHandshake || letter == kSetNode)
        std::copy(options_.identity.begin(), options_.identity.end(), frame.begin() + 2);
    else
        frame[2] = node_.value_or(0);
    return frame;
}

DashFrame Dash::step(const DashFrame& f)
{
    const std::uint8_t letter = f[0];
    // This is false until a set-node frame has been accepted.
    const bool nodeMatches = node_ && f[1] == *node_;
    auto refuse = [&](std::uint8_t status) { return answer(letter, status); };

    switch (letter) {
    case kHandshake:
        found_ = true;
        phase_ = Phase::Idle;  // a new session drops an unfinished configuration
        package_.clear();
        return answer(letter, kAccepted);

    case kSetNode:
        if (!std::equal(options_.identity.begin(), options_.identity.end(), f.begin() + 2))
            return refuse(kWrongIdentity);
        node_ = f[1];
        phase_ = Phase::Idle;
        package_.clear();
        return answer(letter, kAccepted);

    case kBeginConfiguration: {
        if (!nodeMatches)
            return refuse(kWrongNode);
        // The size is 24-bit little-endian. Example: f[2..4] = 10 00 01 gives 0x010010 = 65552.
        const std::uint32_t size = f[2] | (f[3] << 8) | (static_cast<std::uint32_t>(f[4]) << 16);
        if (size == 0)
            return refuse(kSizeError);
        size_ = size;
        configuration_.clear();
        package_.clear();
        packages_ = 0;
        configured_ = false;
        phase_ = Phase::Configuring;
        return answer(letter, kAccepted);
    }

    case kStartPackage: {
        if (!nodeMatches)
            return refuse(kWrongNode);
        // Package numbers must run 0, 1, 2 and so on. The count is compared as 8 bits, so it wraps
        // after 255.
        if (phase_ != Phase::Configuring || f[2] != static_cast<std::uint8_t>(packages_))
            return refuse(kOutOfOrder);
        const std::uint16_t length = static_cast<std::uint16_t>(f[3] | (f[4] << 8));
        if (length == 0)
            return refuse(kLengthError);
        // Example: with size 100 and 96 bytes stored, a package of length 5 is refused.
        if (configuration_.size() + length > size_)
            return refuse(kSizeError);
        packageNumber_ = f[2];
        packageLength_ = length;
        package_.clear();
        phase_ = Phase::InPackage;
        return answer(letter, kAccepted);
    }

    case kConfigurationData: {
        // Data frames have no node byte and no node check: the payload starts at f[1].
        if (phase_ != Phase::InPackage)
            return refuse(kOutOfOrder);
        const std::size_t left = packageLength_ - package_.size();
        if (left == 0)
            return refuse(kLengthError);
        // The last frame of a package may carry filler beyond its length.
        const std::size_t take = std::min<std::size_t>(7, left);
        package_.insert(package_.end(), f.begin() + 1, f.begin() + 1 + static_cast<std::ptrdiff_t>(take));
        return answer(letter, kAccepted);
    }

    case kEndPackage: {
        if (!nodeMatches)
            return refuse(kWrongNode);
        if (phase_ != Phase::InPackage || f[2] != packageNumber_)
            return refuse(kOutOfOrder);
        // A refused package is dropped; the host may send it again.
        phase_ = Phase::Configuring;
        if (package_.size() != packageLength_) {
            package_.clear();
            return refuse(kLengthError);
        }
        // The byte sum is kept modulo 65536 and compared with f[3..4], little-endian. Example:
        // bytes FF 02 sum to 0x0101.
        const auto sum = static_cast<std::uint16_t>(std::accumulate(package_.begin(), package_.end(), 0u));
        if (sum != static_cast<std::uint16_t>(f[3] | (f[4] << 8))) {
            package_.clear();
            return refuse(kSumError);
        }
        // Only packages with the full length and a matching sum reach configuration_.
        configuration_.insert(configuration_.end(), package_.begin(), package_.end());
        package_.clear();
        ++packages_;
        return answer(letter, kAccepted);
    }

    case kEndConfiguration:
        if (!nodeMatches)
            return refuse(kWrongNode);
        if (phase_ != Phase::Configuring)
            return refuse(kOutOfOrder);
        // The stored bytes must equal the declared size exactly; fewer are refused.
        if (configuration_.size() != size_)
            return refuse(kSizeError);
        configured_ = true;
        phase_ = Phase::Idle;
        return answer(letter, kAccepted);

    default: return refuse(kUnknownStep);
    }
}

bool Dash::channelOpen() const
{
    std::lock_guard lock(mutex_);
    return channelBus_.has_value() && boxDefined_;
}

bool Dash::found() const
{
    std::lock_guard lock(mutex_);
    return found_;
}

std::optional<std::uint8_t> Dash::node() const
{
    std::lock_guard lock(mutex_);
    return node_;
}

bool Dash::configured() const
{
    std::lock_guard lock(mutex_);
    return configured_;
}

// A copy is returned so that callers can read it without holding the lock.
std::vector<std::uint8_t> Dash::configuration() const
{
    std::lock_guard lock(mutex_);
    return configuration_;
}

std::size_t Dash::packagesAccepted() const
{
    std::lock_guard lock(mutex_);
    return packages_;
}

std::vector<DashFrame> Dash::framesReceived() const
{
    std::lock_guard lock(mutex_);
    return received_;
}

}  // namespace corax::sim
