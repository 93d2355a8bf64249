#include "app/displaychangewatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#ifndef _WIN32
#include <QDBusConnection>
#endif

#ifdef _WIN32
#include <QAbstractNativeEventFilter>
#include <windows.h>
#endif

#include "display/displaybackend.h"

#ifdef _WIN32
// Windows tells every top-level window about mode changes and resumes.
class DisplayChangeWatcher::NativeFilter final : public QAbstractNativeEventFilter {
public:
    explicit NativeFilter(DisplayChangeWatcher &watcher) : watcher_(watcher) {}
    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "windows_generic_MSG")
            return false;
        const MSG *msg = static_cast<const MSG *>(message);
        if (msg->message == WM_DISPLAYCHANGE ||
            (msg->message == WM_POWERBROADCAST && msg->wParam == PBT_APMRESUMEAUTOMATIC))
            watcher_.noteChange();
        return false;
    }

private:
    DisplayChangeWatcher &watcher_;
};
#else
class DisplayChangeWatcher::NativeFilter {};
#endif

DisplayChangeWatcher::DisplayChangeWatcher(DisplayBackend &backend, QObject *parent)
    : QObject(parent), backend_(backend)
{
    settle_.setSingleShot(true);
    settle_.setInterval(kSettleMs);
    connect(&settle_, &QTimer::timeout, this, &DisplayChangeWatcher::displayChanged);

    const int descriptor = backend_.changeNotifier();
    if (descriptor >= 0) {
        notifier_ = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &DisplayChangeWatcher::drainQueued);
    }

#ifndef _WIN32
    // logind announces suspend and resume on the system bus; there may be no
    // bus at all (a container, a minimal session), which is fine.
    QDBusConnection bus = QDBusConnection::systemBus();
    if (bus.isConnected())
        bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                    QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                    this, SLOT(prepareForSleep(bool)));
#else
    nativeFilter_ = std::make_unique<NativeFilter>(*this);
    QCoreApplication::instance()->installNativeEventFilter(nativeFilter_.get());
#endif
}

DisplayChangeWatcher::~DisplayChangeWatcher()
{
#ifdef _WIN32
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(nativeFilter_.get());
#endif
}

void DisplayChangeWatcher::drainQueued()
{
    if (backend_.processEvents())
        noteChange();
    // A dead connection's descriptor stays readable: without this the
    // notifier would fire for ever and keep a core busy.
    if (notifier_ && notifier_->isEnabled() && backend_.connectionLost()) {
        notifier_->setEnabled(false);
        emit connectionLost();
    }
}

void DisplayChangeWatcher::prepareForSleep(bool goingToSleep)
{
    if (!goingToSleep)
        noteChange();
}

void DisplayChangeWatcher::noteChange()
{
    settle_.start();  // restarted by every event of a burst
}
