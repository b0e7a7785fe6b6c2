// A multi-line text that the engine fills and a window may show (the
// Diagnostics page's hardware report). Without a window the text is still
// kept, so a host or a test can read it.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace corax::devhub {

class TextMemo {
public:
    using ChangeFn = std::function<void(const std::string& text)>;

    // Replaces the whole text and tells the window, if one listens.
    void setText(std::string text)
    {
        ChangeFn listener;
        {
            std::lock_guard lock(mutex_);
            text_ = text;
            listener = onChange_;
        }
        if (listener) {
            listener(text);
        }
    }
    std::string text() const
    {
        std::lock_guard lock(mutex_);
        return text_;
    }
    // The memo asks for the keyboard focus (a window moves it there).
    void requestFocus()
    {
        std::lock_guard lock(mutex_);
        focusRequested_ = true;
    }
    bool takeFocusRequest()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(focusRequested_, false);
    }
    void setOnChange(ChangeFn listener)
    {
        std::lock_guard lock(mutex_);
        onChange_ = std::move(listener);
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
    bool focusRequested_ = false;
    ChangeFn onChange_;
};

}  // namespace corax::devhub
