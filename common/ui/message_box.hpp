#pragma once
// Questions and notices that logic shows to a person. Controllers and models
// stay free of any toolkit: they ask through this interface; the windows plug
// in a Qt implementation (common/qtui), tests plug in a ScriptedMessageBox
// that answers from a script and records what was asked.
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

namespace corax::ui {

enum class MessageIcon { None, Information, Warning, Error, Question };

// One bit per button, so a set of buttons is an unsigned value.
enum class MessageButton : std::uint32_t {
    None = 0,
    Ok = 1U << 0,
    Cancel = 1U << 1,
    Yes = 1U << 2,
    No = 1U << 3,
    Abort = 1U << 4,
    Retry = 1U << 5,
    Ignore = 1U << 6,
};

constexpr std::uint32_t operator|(MessageButton a, MessageButton b)
{
    return static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b);
}
constexpr std::uint32_t operator|(std::uint32_t a, MessageButton b) { return a | static_cast<std::uint32_t>(b); }

struct Message {
    std::string caption;
    std::string text;
    MessageIcon icon = MessageIcon::None;
    std::uint32_t buttons = static_cast<std::uint32_t>(MessageButton::Ok);
    MessageButton defaultButton = MessageButton::Ok;
};

class MessageBox {
public:
    virtual ~MessageBox() = default;
    // Shows the message and waits for the person; returns the button pressed.
    // Closing the box without a button counts as Cancel when Cancel is offered,
    // else as the default button.
    virtual MessageButton show(const Message& message) = 0;
};

// For tests: answers from a queue (Ok when the queue is empty and Ok is
// offered) and keeps every message shown. An answer that is not among the
// offered buttons is a fault of the test or of the code under test.
class ScriptedMessageBox final : public MessageBox {
public:
    void answer(MessageButton button) { answers_.push_back(button); }
    const std::vector<Message>& shown() const { return shown_; }
    void clear() { shown_.clear(); }

    MessageButton show(const Message& message) override
    {
        shown_.push_back(message);
        MessageButton reply = message.defaultButton;
        if (!answers_.empty()) {
            reply = answers_.front();
            answers_.pop_front();
        }
        if ((message.buttons & static_cast<std::uint32_t>(reply)) == 0) {
            throw std::logic_error("scripted answer is not offered by \"" + message.text + "\"");
        }
        return reply;
    }

private:
    std::deque<MessageButton> answers_;
    std::vector<Message> shown_;
};

}  // namespace corax::ui
