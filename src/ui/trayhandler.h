#pragma once

#include <QSystemTrayIcon>

class QAction;
class QEvent;
class QMainWindow;

// Where the main window goes when it is minimised with "Minimize to tray"
// on: off the taskbar, hidden, with the tray icon shown; a click on the icon
// brings it back. The window is in the tray exactly while the icon is shown.
// The icon and its menu ("Night light", "Quit") are children of the window.
class TrayHandler {
public:
    explicit TrayHandler(QMainWindow &window);
    TrayHandler(const TrayHandler &) = delete;
    TrayHandler &operator=(const TrayHandler &) = delete;

    QSystemTrayIcon *icon() const { return icon_; }
    bool inTray() const { return icon_->isVisible(); }
    // "Night light": checkable; checked while the ramps show a temperature.
    // Its owner connects `toggled` and keeps the check in step (with the
    // action's signals blocked: only a user's click is a request).
    QAction *nightLightAction() const { return nightLight_; }

    // The icon was activated: a single click takes the window out of the
    // tray; anything else is left to the toolkit (the context menu).
    void activated(QSystemTrayIcon::ActivationReason reason);

    // For every change of the window's state, before the base class sees it.
    // True when the change sent the window to the tray: the event is then
    // ignored and must not reach the base class.
    bool windowStateChanged(QEvent *event);

private:
    void setWindowType(Qt::WindowType type);

    QMainWindow &window_;
    QSystemTrayIcon *icon_ = nullptr;
    QAction *nightLight_ = nullptr;
};
