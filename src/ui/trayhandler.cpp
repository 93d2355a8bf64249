#include "ui/trayhandler.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QTimer>

#include "app/settingsstore.h"

TrayHandler::TrayHandler(QMainWindow &window) : window_(window)
{
    icon_ = new QSystemTrayIcon(&window);
    icon_->setIcon(QIcon(QStringLiteral(":/GvxMain/systray.png")));
    icon_->setToolTip(QStringLiteral("Gamvex"));
    icon_->setVisible(false);

    nightLight_ = new QAction(QStringLiteral("Night light"), &window);
    nightLight_->setCheckable(true);
    nightLight_->setToolTip(QStringLiteral("On or off until the schedule's next change"));
    auto *quitAction = new QAction(QStringLiteral("Quit"), &window);
    auto *menu = new QMenu(&window);
    menu->addAction(nightLight_);
    menu->addSeparator();
    menu->addAction(quitAction);
    icon_->setContextMenu(menu);
    QObject::connect(quitAction, &QAction::triggered, qApp, &QCoreApplication::quit);
}

void TrayHandler::activated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason != QSystemTrayIcon::Trigger)
        return;
    // Out of the tray first, so that the state change below is taken as the
    // way back; the window gets its taskbar button again while still hidden,
    // so it is mapped only once.
    icon_->hide();
    setWindowType(Qt::Window);
    window_.showNormal();
}

bool TrayHandler::windowStateChanged(QEvent *event)
{
    // Read afresh at every change: a Save in the settings dialog counts from
    // the next minimise.
    if (!loadFlag(SettingsFlag::TrayMinimize))
        return false;
    if (window_.isMinimized()) {
        // Without a tray there would be no way back to a hidden window: then
        // the window is minimised like any other.
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            return false;
        QCoreApplication::processEvents();
        // Not when a click on the icon has brought the window back meanwhile.
        QTimer::singleShot(25, &window_, [window = &window_, icon = QPointer<QSystemTrayIcon>(icon_)] {
            if (icon && icon->isVisible())
                window->hide();
        });
        event->ignore();
        setWindowType(Qt::Tool);  // no taskbar button
        icon_->show();
        return true;
    }
    // An X11 window manager reports a window it does not show (a tool window
    // mapped minimised, a window withdrawn by hide()) as no longer minimised;
    // that is no request to leave the tray. The way back is the tray icon.
    if (inTray())
        return false;
    setWindowType(Qt::Window);
    window_.setVisible(true);
    return false;
}

void TrayHandler::setWindowType(Qt::WindowType type)
{
    // Qt::Tool includes the Qt::Window bit: the type is swapped as a whole.
    if (window_.windowType() != type)
        window_.setWindowFlags((window_.windowFlags() & ~Qt::WindowType_Mask) | type);
}
