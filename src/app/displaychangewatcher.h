#pragma once

#include <memory>

#include <QObject>
#include <QTimer>

class DisplayBackend;
class QSocketNotifier;

// Tells when the ramps were probably reset behind our back: a mode set, a
// monitor attached or detached, a resume from suspend. A burst of such events
// (a mode set alone brings several) gives one displayChanged(), 50 ms after
// the last of them, so that a re-apply never chases its own tail.
class DisplayChangeWatcher : public QObject {
    Q_OBJECT
public:
    explicit DisplayChangeWatcher(DisplayBackend &backend, QObject *parent = nullptr);
    ~DisplayChangeWatcher() override;

    static constexpr int kSettleMs = 50;

    // Events can reach the connection's queue while one of our own requests
    // waits for its reply, without the descriptor becoming readable again;
    // call this after talking to the display to look at those too.
    void drainQueued();

signals:
    void displayChanged();
    // The display server is gone; nothing the program does can reach a
    // monitor any more.
    void connectionLost();

private slots:
    void prepareForSleep(bool goingToSleep);

private:
    void noteChange();

    DisplayBackend &backend_;
    QSocketNotifier *notifier_ = nullptr;
    QTimer settle_;
    class NativeFilter;
    std::unique_ptr<NativeFilter> nativeFilter_;  // Windows only
};
