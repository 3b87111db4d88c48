// A window manager's close request sent to the main window while a modal box
// is up never reaches the window: the toolkit drops it, since the box holds
// the input grab. While a BoxCloseWatch lives (around a modal box), such a
// request is handed to the window's own callback, which carries it out once
// the box is gone.
#pragma once
#include <functional>

class wxTopLevelWindow;

class BoxCloseWatch {
public:
    BoxCloseWatch(wxTopLevelWindow& window, std::function<void()> onCloseRequest);
    ~BoxCloseWatch();
    BoxCloseWatch(const BoxCloseWatch&) = delete;
    BoxCloseWatch& operator=(const BoxCloseWatch&) = delete;

    // For the toolkit's event handler.
    wxTopLevelWindow& window;
    std::function<void()> onCloseRequest;
};
