// The hook through which the main window starts the logger actions
// ("Reflash Corax", "Set Corax Time", "Settings", "Format Logger SD").
// Their code lives in its own folder; main.cpp hands an implementation to
// TFormSD::setLoggerActions(). Until then the four buttons stay disabled.
#pragma once

namespace corax::cardmate {

class LoggerActions {
public:
    virtual ~LoggerActions() = default;
    virtual void reflash() = 0;       // AdvToolBarButton2Click
    virtual void setTime() = 0;       // AdvToolBarButton3Click
    virtual void settings() = 0;      // AdvToolBarButton4Click
    virtual void formatLogger() = 0;  // btnFormatLoggerClick
};

}  // namespace corax::cardmate
