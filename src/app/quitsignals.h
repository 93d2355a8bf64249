#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP (a logout, Ctrl+C, a closed terminal) into
// an orderly QCoreApplication::quit(), so the window is destroyed and its
// settings are written. The handler only writes a byte into a pipe; the event
// loop reads it. At most one instance may exist at a time.
class QuitOnSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitOnSignals(QObject *parent = nullptr);
    ~QuitOnSignals() override;

private:
    void quitRequested();

    int pipe_[2] = {-1, -1};
    QSocketNotifier *notifier_ = nullptr;
};
