#pragma once

#include <chrono>
#include <functional>

class QWidget;

// Shows a change of a window's look as a cross-fade: a picture of the old look lies over the window
// and fades out while the new look is already live beneath it.
class CrossFade final {
public:
    CrossFade() = delete;

    static inline const char *OverlayName = "themeCrossFade";
    static void run(QWidget *window, const std::function<void()> &change, std::chrono::milliseconds duration);
};
