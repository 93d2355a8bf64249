#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP (a logout, Ctrl+C, a closed terminal) into
// an orderly QCoreApplication::quit(), so the window is destroyed and its
// settings are written. The handler only writes a byte into a pipe; the event
// loop reads it. At most one instance may exist at a time.
//
// Windows has no such signals: there a hidden window of the class
// kQuitWindowClass quits the same way when it is closed (WM_CLOSE), which is
// how the installer and uninstaller ask a running instance to end.
class QuitOnSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitOnSignals(QObject *parent = nullptr);
    ~QuitOnSignals() override;

private:
    void quitRequested();

#ifdef _WIN32
    void *quitWindow_ = nullptr;  // an HWND
#else
    int pipe_[2] = {-1, -1};
    QSocketNotifier *notifier_ = nullptr;
#endif
};

#ifdef _WIN32
// The class the installer finds the window by (cmake/windows/NSIS.template.in).
inline constexpr wchar_t kQuitWindowClass[] = L"GamvexQuitRequest";
#endif
