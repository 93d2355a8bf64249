#include "lock/lockwait.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <dbt.h>
#include <wtsapi32.h>

#include <algorithm>
#include <deque>

#include "base/systemerror.h"

// The window's messages are dispatched by wait() itself, so it and the
// window belong to the thread that made the LockWait; only stop() may come
// from elsewhere (another thread, a console control handler), which is why
// it does nothing but signal an event.

namespace {

// The class the window is found by (tests, an installer asking the keeper to
// end); the window itself has no title anyone sees.
constexpr wchar_t kWindowClass[] = L"GamvexKeeper";

class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
    ~OwnedHandle()
    {
        if (handle_)
            CloseHandle(handle_);
    }
    OwnedHandle(const OwnedHandle &) = delete;
    OwnedHandle &operator=(const OwnedHandle &) = delete;
    void reset(HANDLE handle)
    {
        if (handle_)
            CloseHandle(handle_);
        handle_ = handle;
    }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_ = nullptr;
};

// Registered for as long as a LockWait lives. A second LockWait in the same
// process finds the class registered and uses it; whichever ends last
// unregisters it (the system refuses while a window of the class is left).
class WindowClass {
public:
    WindowClass() = default;
    ~WindowClass()
    {
        if (instance_)
            UnregisterClassW(kWindowClass, instance_);
    }
    WindowClass(const WindowClass &) = delete;
    WindowClass &operator=(const WindowClass &) = delete;
    // False with the system's error left for GetLastError().
    bool registerClass(WNDPROC procedure, HINSTANCE instance)
    {
        WNDCLASSEXW description = {};
        description.cbSize = sizeof description;
        description.lpfnWndProc = procedure;
        description.hInstance = instance;
        description.lpszClassName = kWindowClass;
        if (RegisterClassExW(&description) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            return false;
        instance_ = instance;
        return true;
    }

private:
    HINSTANCE instance_ = nullptr;
};

class OwnedWindow {
public:
    OwnedWindow() = default;
    ~OwnedWindow()
    {
        if (!window_)
            return;
        // What the window hears while it goes no longer reaches the wait.
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
    OwnedWindow(const OwnedWindow &) = delete;
    OwnedWindow &operator=(const OwnedWindow &) = delete;
    void reset(HWND window) { window_ = window; }
    HWND get() const { return window_; }

private:
    HWND window_ = nullptr;
};

// What the hidden window is told besides broadcasts, for as long as it
// lives: the session unlocked or reconnected to the console, and the
// display coming on. Either registration may fail (a service session, an
// older system); the lock then only misses that word.
// GUID_CONSOLE_DISPLAY_STATE, which MinGW's libraries declare but do not
// define.
constexpr GUID kConsoleDisplayState = {0x6fe69556, 0x704a, 0x47a0, {0x8f, 0x24, 0xc2, 0x8d, 0x93, 0x6f, 0xda, 0x47}};

class SessionNotifications {
public:
    SessionNotifications() = default;
    ~SessionNotifications()
    {
        if (displayState_)
            UnregisterPowerSettingNotification(displayState_);
        if (window_)
            WTSUnRegisterSessionNotification(window_);
    }
    SessionNotifications(const SessionNotifications &) = delete;
    SessionNotifications &operator=(const SessionNotifications &) = delete;
    void registerFor(HWND window)
    {
        if (WTSRegisterSessionNotification(window, NOTIFY_FOR_THIS_SESSION))
            window_ = window;
        displayState_ = RegisterPowerSettingNotification(window, &kConsoleDisplayState,
                                                         DEVICE_NOTIFY_WINDOW_HANDLE);
    }

private:
    HWND window_ = nullptr;
    HPOWERNOTIFY displayState_ = nullptr;
};

}  // namespace

struct LockWait::Impl {
    // Declared in the order they are made; the window goes before its class.
    OwnedHandle stopEvent;
    OwnedHandle timer;
    WindowClass windowClass;
    OwnedWindow hiddenWindow;
    SessionNotifications notifications;  // goes before the window it names
    std::string failure;
    // What the window heard and no wait() returned yet, oldest first, each
    // kind once: a burst of device changes is one wake, not one per message.
    std::deque<Woken> heard;

    void hear(Woken woken)
    {
        if (std::find(heard.begin(), heard.end(), woken) == heard.end())
            heard.push_back(woken);
    }

    Impl();
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    bool stopRequested() const { return WaitForSingleObject(stopEvent.get(), 0) == WAIT_OBJECT_0; }
};

LockWait::Impl::Impl()
{
    // Manual reset: once asked to stop, every later wait answers Stop too.
    stopEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stopEvent.get()) {
        failure = "The event that stops the lock cannot be made: " + lastSystemErrorText() + ".";
        return;
    }
    // Auto reset: a wait takes the period that ran out, and periods that ran
    // out unseen (a suspend, a slow reload) count once.
    timer.reset(CreateWaitableTimerW(nullptr, FALSE, nullptr));
    if (!timer.get()) {
        failure = "The timer of the lock's period cannot be made: " + lastSystemErrorText() + ".";
        return;
    }
    if (!windowClass.registerClass(&Impl::procedure, GetModuleHandleW(nullptr))) {
        failure = "The window class of the lock cannot be registered: " + lastSystemErrorText() + ".";
        return;
    }
    // Top-level, never shown: display changes, power events and the end of
    // the session are broadcast to top-level windows only, never to a
    // message-only one.
    const HWND made = CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, L"Gamvex", WS_POPUP, 0, 0, 0, 0,
                                      nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (!made) {
        failure = "The hidden window of the lock cannot be made: " + lastSystemErrorText() + ".";
        return;
    }
    hiddenWindow.reset(made);
    notifications.registerFor(made);
}

LRESULT CALLBACK LockWait::Impl::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        const auto *creation = reinterpret_cast<const CREATESTRUCTW *>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    }
    if (auto *self = reinterpret_cast<Impl *>(GetWindowLongPtrW(window, GWLP_USERDATA)))
        return self->handle(window, message, wParam, lParam);
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT LockWait::Impl::handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_DISPLAYCHANGE:
        hear(Woken::Display);
        break;
    case WM_DEVICECHANGE:
        // Sent for any device; a monitor swapped for one in the same mode
        // brings no WM_DISPLAYCHANGE but a fresh ramp, and a needless reload
        // costs little.
        if (wParam == DBT_DEVNODES_CHANGED)
            hear(Woken::Display);
        return TRUE;
    case WM_POWERBROADCAST:
        // Both come on a resume (the second only when a user is there to
        // see it); the loop gives a burst of wakes a moment to settle.
        if (wParam == PBT_APMRESUMEAUTOMATIC || wParam == PBT_APMRESUMESUSPEND)
            hear(Woken::Resume);
        // The display on again (1; 0 is off, 2 dimmed): drivers drop ramps
        // with the panel's power.
        if (wParam == PBT_POWERSETTINGCHANGE) {
            const auto *setting = reinterpret_cast<const POWERBROADCAST_SETTING *>(lParam);
            if (setting && IsEqualGUID(setting->PowerSetting, kConsoleDisplayState) &&
                setting->DataLength >= sizeof(DWORD) && *reinterpret_cast<const DWORD *>(setting->Data) == 1)
                hear(Woken::Resume);
        }
        return TRUE;
    case WM_WTSSESSION_CHANGE:
        // Unlocked, or the console given back to this session: what a lock
        // screen or another user's session showed may have left other ramps.
        if (wParam == WTS_SESSION_UNLOCK || wParam == WTS_CONSOLE_CONNECT)
            hear(Woken::Resume);
        return 0;
    case WM_CLOSE:
        // How the installer and `taskkill` ask a program without a console
        // to end: as stop(), never by destroying the window under wait().
        SetEvent(stopEvent.get());
        return 0;
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        // The system may end the process soon after this returns.
        if (wParam)
            SetEvent(stopEvent.get());
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

LockWait::LockWait(int /*displayDescriptor: display changes come as window messages*/)
    : impl_(std::make_unique<Impl>())
{
}

LockWait::~LockWait() = default;

const std::string &LockWait::failure() const { return impl_->failure; }

void LockWait::setPeriod(int milliseconds)
{
    if (!impl_->failure.empty())
        return;
    CancelWaitableTimer(impl_->timer.get());
    // A period that ran out under the old setting is not one of the new.
    WaitForSingleObject(impl_->timer.get(), 0);
    if (milliseconds <= 0)
        return;
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(milliseconds) * 10000;  // relative, in 100 ns
    // fResume FALSE: the timer never wakes a sleeping machine; one that ran
    // out during a suspend is signalled on resume.
    SetWaitableTimer(impl_->timer.get(), &due, milliseconds, nullptr, nullptr, FALSE);
}

LockWait::Woken LockWait::wait(int deadlineMs)
{
    Impl &impl = *impl_;
    // Nothing to wait on: the caller reads failure(); a loop that did not
    // still ends rather than spin.
    if (!impl.failure.empty())
        return Woken::Stop;

    const ULONGLONG start = GetTickCount64();
    const HANDLE handles[] = {impl.stopEvent.get(), impl.timer.get()};
    for (;;) {
        if (impl.stopRequested())
            return Woken::Stop;
        if (!impl.heard.empty()) {
            const Woken first = impl.heard.front();
            impl.heard.pop_front();
            return first;
        }
        DWORD timeout = INFINITE;
        if (deadlineMs >= 0) {
            const ULONGLONG passed = GetTickCount64() - start;
            timeout = passed >= static_cast<ULONGLONG>(deadlineMs)
                          ? 0
                          : static_cast<DWORD>(static_cast<ULONGLONG>(deadlineMs) - passed);
        }
        // MWMO_INPUTAVAILABLE: messages already in the queue but not yet
        // looked at count too, not only those that arrive from now on.
        const DWORD result =
            MsgWaitForMultipleObjectsEx(2, handles, timeout, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (result == WAIT_OBJECT_0)
            return Woken::Stop;
        if (result == WAIT_OBJECT_0 + 1)
            return Woken::Period;
        if (result == WAIT_TIMEOUT)
            return Woken::Deadline;
        if (result != WAIT_OBJECT_0 + 2) {
            impl.failure = "Waiting for the lock's period failed: " + lastSystemErrorText() + ".";
            return Woken::Stop;
        }
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                SetEvent(impl.stopEvent.get());
                break;
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

void LockWait::stop()
{
    if (impl_->stopEvent.get())
        SetEvent(impl_->stopEvent.get());
}
