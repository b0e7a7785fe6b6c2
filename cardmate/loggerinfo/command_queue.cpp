/*
 * Carries out the command queue's timer ticks: a click stores its command and starts both timers,
 * the command tick runs it, and the queue tick re-enables the buttons.
 */
#include "loggerinfo/command_queue.hpp"

namespace corax::cardmate::loggerinfo {

CommandQueue::CommandQueue(WindowTimer& queueTimer, WindowTimer& commandTimer, Hooks hooks)
    : queueTimer_(queueTimer), commandTimer_(commandTimer), hooks_(std::move(hooks))
{
    queueTimer_.setInterval(kQueueInterval);
    commandTimer_.setInterval(kCommandInterval);
}

// The button is disabled even when the click is dropped; queueTimerTick enables it again.
void CommandQueue::click(UpdateButton button, const std::string& command)
{
    if (hooks_.setButtonEnabled) {
        hooks_.setButtonEnabled(button, false);
    }
    // A click while the queue timer runs follows the previous one too
    // closely: it is dropped.
    if (!queueTimer_.active()) {
        pending_ = command;
        commandTimer_.start();
        queueTimer_.start();
    }
}

void CommandQueue::queueTimerTick()
{
    if (hooks_.setButtonEnabled) {
        hooks_.setButtonEnabled(UpdateButton::ManInfo, true);
        hooks_.setButtonEnabled(UpdateButton::UserInfo, true);
    }
    queueTimer_.stop();
}

void CommandQueue::commandTimerTick()
{
    // Stopped first, so each stored command runs only once.
    commandTimer_.stop();
    // Turns the hourglass off and resets the interval when the command returns or throws.
    struct Restore {
        CommandQueue& queue;
        ~Restore()
        {
            if (queue.hooks_.busy) {
                queue.hooks_.busy(false);
            }
            queue.commandTimer_.setInterval(kCommandInterval);
        }
    };
    if (hooks_.busy) {
        hooks_.busy(true);
    }
    Restore restore{*this};
    if (hooks_.run) {
        hooks_.run(pending_);
    }
}

}  // namespace corax::cardmate::loggerinfo
