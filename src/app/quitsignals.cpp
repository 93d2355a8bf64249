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

// Windows ends a windowed program through its own messages, which the
// toolkit already turns into a close of the window.
QuitOnSignals::QuitOnSignals(QObject *parent) : QObject(parent) {}
QuitOnSignals::~QuitOnSignals() = default;
void QuitOnSignals::quitRequested() {}

#endif
