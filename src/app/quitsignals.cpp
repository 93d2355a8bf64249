#include "app/quitsignals.h"

#include <QCoreApplication>

#ifndef _WIN32

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The write end of the pipe: the one thing a signal handler may reach.
volatile sig_atomic_t signalPipeWriteEnd = -1;

extern "C" void onQuitSignal(int)
{
    const int savedErrno = errno;
    const char byte = 1;
    if (signalPipeWriteEnd >= 0)
        [[maybe_unused]] ssize_t written = ::write(signalPipeWriteEnd, &byte, 1);
    errno = savedErrno;
}

}  // namespace

QuitOnSignals::QuitOnSignals(QObject *parent) : QObject(parent)
{
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        pipe_[0] = pipe_[1] = -1;
        return;
    }
    signalPipeWriteEnd = pipe_[1];
    notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitOnSignals::quitRequested);

    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kQuitSignals)
        ::sigaction(signal, &action, nullptr);
}

QuitOnSignals::~QuitOnSignals()
{
    if (pipe_[0] < 0)
        return;
    for (int signal : kQuitSignals)
        ::signal(signal, SIG_DFL);
    signalPipeWriteEnd = -1;
    delete notifier_;
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

void QuitOnSignals::quitRequested()
{
    char buffer[16];
    while (::read(pipe_[0], buffer, sizeof buffer) > 0) {
    }
    QCoreApplication::quit();
}

#else

#include <windows.h>

namespace {

LRESULT CALLBACK quitWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_CLOSE)
        return DefWindowProcW(window, message, wParam, lParam);
    // Posted, not called here: the toolkit's own windows close from its loop.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    return 0;
}

}  // namespace

// Never shown: a top-level window (not a message-only one) so that a plain
// FindWindow finds it, on this desktop only, so another user's instance is
// never asked. The toolkit's event loop dispatches its messages.
QuitOnSignals::QuitOnSignals(QObject *parent) : QObject(parent)
{
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = quitWindowProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kQuitWindowClass;
    if (!RegisterClassW(&windowClass))
        return;
    quitWindow_ = CreateWindowExW(WS_EX_TOOLWINDOW, kQuitWindowClass, L"Gamvex", WS_POPUP, 0, 0, 0, 0, nullptr,
                                  nullptr, windowClass.hInstance, nullptr);
}

QuitOnSignals::~QuitOnSignals()
{
    if (quitWindow_)
        DestroyWindow(static_cast<HWND>(quitWindow_));
    UnregisterClassW(kQuitWindowClass, GetModuleHandleW(nullptr));
}

void QuitOnSignals::quitRequested() { QCoreApplication::quit(); }

#endif
