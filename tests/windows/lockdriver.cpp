// Drives the lock room's Windows side (src/lock: the wait and the instance
// lock) through the real kernel objects and window messages, on Windows or
// under Wine, and reports what it found. Exit status 0 when every check held,
// 1 otherwise, 2 on bad arguments.
//
//   lockdriver --wait-cases   the period, the deadline, stop() from another
//                             thread, and the messages the hidden window
//                             turns into wakes (broadcast, as the system
//                             sends them, or sent to the window found by
//                             its class)
//   lockdriver --instance-cases
//                             the lock held by another process (keeper,
//                             window, killed), and a name taken by an object
//                             of another kind
//   lockdriver --earlier-window-cases QTSEGMENT.EXE
//                             the lock against QSharedMemory("GamvexApp") of
//                             the Qt the window was built with, held by
//                             QTSEGMENT.EXE (tests/windows/qtsegment.cpp)
//   lockdriver --stop-from-outside-cases
//                             another process's wait stopped by `taskkill`
//                             (WM_CLOSE) and by Ctrl+C through a console
//                             control handler that calls stop()
//   lockdriver --display-change-cases
//                             the display mode changed and changed back by
//                             another process (leaves the mode as it was)
//
// Internal: lockdriver --hold keeper|window TAG holds the instance lock until
// the event named after TAG is set (see HolderProcess); lockdriver
// --wait-for-stop window|console TAG waits until it is stopped; lockdriver
// --change-display-mode changes the mode and back.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <dbt.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lock/instancelock.h"
#include "lock/lockwait.h"

#include "driverreport.h"

namespace {

const char *wokenName(LockWait::Woken woken)
{
    switch (woken) {
    case LockWait::Woken::Period:
        return "Period";
    case LockWait::Woken::Display:
        return "Display";
    case LockWait::Woken::Resume:
        return "Resume";
    case LockWait::Woken::Deadline:
        return "Deadline";
    case LockWait::Woken::Stop:
        return "Stop";
    }
    return "?";
}

const char *holderName(InstanceLock::Holder holder)
{
    return holder == InstanceLock::Holder::Keeper ? "keeper" : "window";
}

const char *stateName(InstanceLock::State state)
{
    switch (state) {
    case InstanceLock::State::Held:
        return "Held";
    case InstanceLock::State::HeldByAnother:
        return "HeldByAnother";
    case InstanceLock::State::Unusable:
        return "Unusable";
    }
    return "?";
}

class OwnedHandle {
public:
    explicit OwnedHandle(HANDLE handle = nullptr) : handle_(handle) {}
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
    HANDLE handle_;
};

// Runs an action on a thread of its own after a delay, as another part of
// the system would; joined when it goes out of scope.
class Later {
public:
    Later(DWORD delayMs, std::function<void()> action) : delayMs_(delayMs), action_(std::move(action))
    {
        thread_.reset(CreateThread(nullptr, 0, &Later::run, this, 0, nullptr));
    }
    ~Later()
    {
        if (thread_.get())
            WaitForSingleObject(thread_.get(), INFINITE);
    }
    Later(const Later &) = delete;
    Later &operator=(const Later &) = delete;

private:
    static DWORD WINAPI run(void *self)
    {
        auto *later = static_cast<Later *>(self);
        Sleep(later->delayMs_);
        later->action_();
        return 0;
    }
    DWORD delayMs_;
    std::function<void()> action_;
    OwnedHandle thread_;
};

HWND keeperWindow() { return FindWindowW(L"GamvexKeeper", nullptr); }

std::wstring ownPath()
{
    std::wstring path(MAX_PATH * 4, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

// --- the wait -------------------------------------------------------------

void periodCases(Report &report)
{
    LockWait wait(-1);
    report.check(wait.failure().empty(), "the wait is made (" + wait.failure() + ")");
    wait.setPeriod(100);
    bool allPeriods = true;
    std::string intervals;
    ULONGLONG last = GetTickCount64();
    for (int i = 0; i < 5; ++i) {
        const LockWait::Woken woken = wait.wait(5000);
        allPeriods = allPeriods && woken == LockWait::Woken::Period;
        const ULONGLONG now = GetTickCount64();
        intervals += std::to_string(now - last) + " ";
        last = now;
    }
    report.check(allPeriods, "a period of 100 ms wakes five waits in a row with Period");
    Report::note("intervals (ms): " + intervals);

    // A period that ran out while nobody waited is not one of the new
    // setting's, and 0 ends the period altogether.
    Sleep(150);
    wait.setPeriod(0);
    LockWait::Woken woken = wait.wait(400);
    report.check(woken == LockWait::Woken::Deadline,
                 std::string("after setPeriod(0) only the deadline wakes: ") + wokenName(woken));

    wait.setPeriod(200);
    Sleep(250);
    wait.setPeriod(5000);
    woken = wait.wait(400);
    report.check(woken == LockWait::Woken::Deadline,
                 std::string("setting the period again starts it from now: ") + wokenName(woken));

    woken = wait.wait(0);
    report.check(woken == LockWait::Woken::Deadline,
                 std::string("a deadline of 0 looks once and returns Deadline: ") + wokenName(woken));
    const ULONGLONG start = GetTickCount64();
    woken = wait.wait(150);
    report.check(woken == LockWait::Woken::Deadline,
                 std::string("a deadline of 150 ms returns Deadline: ") + wokenName(woken));
    Report::note("waited " + std::to_string(GetTickCount64() - start) + " ms for a deadline of 150 ms");
}

void stopCases(Report &report)
{
    LockWait wait(-1);
    wait.setPeriod(0);
    const ULONGLONG start = GetTickCount64();
    LockWait::Woken woken;
    {
        Later stopper(50, [&wait] { wait.stop(); });
        // The deadline only keeps a wait that never ends from hanging the run.
        woken = wait.wait(10000);
    }
    report.check(woken == LockWait::Woken::Stop,
                 std::string("stop() from another thread ends a wait without deadline: ") + wokenName(woken));
    Report::note("the wait ended " + std::to_string(GetTickCount64() - start) +
                 " ms after it began (stop() came after 50 ms)");
    woken = wait.wait(0);
    report.check(woken == LockWait::Woken::Stop,
                 std::string("once stopped, every later wait answers Stop: ") + wokenName(woken));

    // A period that runs out with stop() already called: stop wins.
    LockWait busy(-1);
    busy.setPeriod(10);
    Sleep(50);
    busy.stop();
    woken = busy.wait(1000);
    report.check(woken == LockWait::Woken::Stop,
                 std::string("a stop and a period both pending give Stop: ") + wokenName(woken));
}

enum class Delivery { Broadcast, ToWindow };

struct MessageCase {
    const char *what;
    UINT message;
    WPARAM wParam;
    Delivery delivery;
    LockWait::Woken expected;
};

void messageCases(Report &report)
{
    // What the system sends: display, device and power changes as
    // broadcasts to every top-level window, the end of the session and a
    // request to close to the window itself.
    const MessageCase cases[] = {
        {"WM_DISPLAYCHANGE", WM_DISPLAYCHANGE, 32, Delivery::Broadcast, LockWait::Woken::Display},
        {"WM_DEVICECHANGE DBT_DEVNODES_CHANGED", WM_DEVICECHANGE, DBT_DEVNODES_CHANGED,
         Delivery::Broadcast, LockWait::Woken::Display},
        {"WM_POWERBROADCAST PBT_APMRESUMEAUTOMATIC", WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC,
         Delivery::Broadcast, LockWait::Woken::Resume},
        {"WM_POWERBROADCAST PBT_APMRESUMESUSPEND", WM_POWERBROADCAST, PBT_APMRESUMESUSPEND,
         Delivery::Broadcast, LockWait::Woken::Resume},
        {"WM_POWERBROADCAST PBT_APMSUSPEND", WM_POWERBROADCAST, PBT_APMSUSPEND, Delivery::Broadcast,
         LockWait::Woken::Deadline},
        {"WM_POWERBROADCAST PBT_APMPOWERSTATUSCHANGE", WM_POWERBROADCAST, PBT_APMPOWERSTATUSCHANGE,
         Delivery::Broadcast, LockWait::Woken::Deadline},
        {"WM_CLOSE", WM_CLOSE, 0, Delivery::ToWindow, LockWait::Woken::Stop},
        {"WM_ENDSESSION (ending)", WM_ENDSESSION, TRUE, Delivery::ToWindow, LockWait::Woken::Stop},
        {"WM_ENDSESSION (not ending)", WM_ENDSESSION, FALSE, Delivery::ToWindow,
         LockWait::Woken::Deadline},
    };
    for (const MessageCase &entry : cases) {
        LockWait wait(-1);
        const HWND window = keeperWindow();
        if (!window) {
            report.check(false, std::string(entry.what) + ": no window of the class GamvexKeeper");
            continue;
        }
        LockWait::Woken woken;
        {
            Later sender(50, [&entry, window] {
                DWORD_PTR answer = 0;
                if (entry.delivery == Delivery::Broadcast)
                    SendMessageTimeoutW(HWND_BROADCAST, entry.message, entry.wParam, 0,
                                        SMTO_ABORTIFHUNG, 5000, &answer);
                else if (entry.message == WM_CLOSE)
                    PostMessageW(window, entry.message, entry.wParam, 0);
                else
                    SendMessageTimeoutW(window, entry.message, entry.wParam, 0, SMTO_ABORTIFHUNG, 5000,
                                        &answer);
            });
            // A broadcast goes to every top-level window in turn, and on a
            // busy machine Wine's own come first for a while: a wake has
            // long to come, while a message that wakes nothing is given the
            // time a prompt one takes.
            woken = wait.wait(entry.expected == LockWait::Woken::Deadline ? 1500 : 20000);
        }
        // The window outlives every message, WM_CLOSE included.
        report.check(woken == entry.expected && IsWindow(window),
                     std::string(entry.what) +
                         (entry.delivery == Delivery::Broadcast ? " broadcast" : " to the window found by its class") +
                         " wakes with " + wokenName(entry.expected) + ": " + wokenName(woken) +
                         (IsWindow(window) ? "" : ", and the window is gone"));
    }

    // A burst of messages before a wait: each kind wakes one wait, in the
    // order it first came.
    {
        LockWait wait(-1);
        const HWND window = keeperWindow();
        PostMessageW(window, WM_DISPLAYCHANGE, 32, 0);
        PostMessageW(window, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
        PostMessageW(window, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
        PostMessageW(window, WM_DISPLAYCHANGE, 32, 0);
        PostMessageW(window, WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0);
        std::string seen;
        for (int i = 0; i < 3; ++i)
            seen += std::string(i ? ", " : "") + wokenName(wait.wait(i < 2 ? 1000 : 100));
        report.check(seen == "Display, Resume, Deadline",
                     "display, device, resume, display, resume queued wake two waits: " + seen);
    }
}

void windowCases(Report &report)
{
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW description = {};
    description.cbSize = sizeof description;
    {
        LockWait first(-1);
        const HWND window = keeperWindow();
        report.check(window && !IsWindowVisible(window) && GetAncestor(window, GA_PARENT) == GetDesktopWindow(),
                     "the window is top-level and hidden");
        LockWait second(-1);
        report.check(second.failure().empty(), "a second wait in the same process is made too (" +
                                                   second.failure() + ")");
    }
    report.check(keeperWindow() == nullptr && !GetClassInfoExW(instance, L"GamvexKeeper", &description),
                 "the window and its class are gone with the waits");
    LockWait again(-1);
    report.check(again.failure().empty() && keeperWindow() != nullptr,
                 "a wait made after those is made with its window (" + again.failure() + ")");
}

// A display mode changed by another process, as in the system's settings:
// the system tells every top-level window.
int changeDisplayMode()
{
    DEVMODEW current = {};
    current.dmSize = sizeof current;
    if (!EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &current))
        return 1;
    DEVMODEW other = {};
    other.dmSize = sizeof other;
    for (DWORD i = 0; EnumDisplaySettingsW(nullptr, i, &other); ++i) {
        if (other.dmPelsWidth == current.dmPelsWidth && other.dmPelsHeight == current.dmPelsHeight)
            continue;
        other.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
        if (ChangeDisplaySettingsExW(nullptr, &other, nullptr, CDS_FULLSCREEN, nullptr) != DISP_CHANGE_SUCCESSFUL)
            return 1;
        // Back to the mode in the registry, which the change left alone.
        ChangeDisplaySettingsExW(nullptr, nullptr, nullptr, 0, nullptr);
        return 0;
    }
    return 1;
}

void displayChangeCases(Report &report)
{
    LockWait wait(-1);
    wait.setPeriod(0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    std::wstring line = L"\"" + ownPath() + L"\" --change-display-mode";
    if (!report.check(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                     &info) != FALSE,
                      "another process is started to change the display mode"))
        return;
    OwnedHandle process(info.hProcess);
    CloseHandle(info.hThread);
    // The deadline only keeps a change that never comes from hanging the run.
    const LockWait::Woken woken = wait.wait(20000);
    DWORD status = 1;
    WaitForSingleObject(process.get(), 20000);
    GetExitCodeProcess(process.get(), &status);
    report.check(status == 0, "the other process changed the display mode and changed it back");
    report.check(woken == LockWait::Woken::Display,
                 std::string("a display mode changed by another process wakes the wait with Display: ") +
                     wokenName(woken));
}

// --- the instance lock ----------------------------------------------------

std::wstring eventName(const std::wstring &tag, const wchar_t *what)
{
    return L"Local\\GamvexLockTest-" + tag + L"-" + what;
}

// Another process that holds the lock (this driver with --hold, or the Qt
// helper) until release(); it sets TAG-held once it holds it.
class HolderProcess {
public:
    HolderProcess(const std::wstring &commandLine, const std::wstring &tag, DWORD creationFlags = 0)
        : held_(CreateEventW(nullptr, TRUE, FALSE, eventName(tag, L"held").c_str())),
          release_(CreateEventW(nullptr, TRUE, FALSE, eventName(tag, L"release").c_str()))
    {
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info = {};
        std::wstring line = commandLine;
        if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, creationFlags, nullptr, nullptr,
                           &startup, &info)) {
            processId_ = info.dwProcessId;
            process_.reset(info.hProcess);
            CloseHandle(info.hThread);
        }
    }
    ~HolderProcess()
    {
        if (process_.get()) {
            release();
            if (WaitForSingleObject(process_.get(), 10000) != WAIT_OBJECT_0)
                TerminateProcess(process_.get(), 1);
        }
    }
    HolderProcess(const HolderProcess &) = delete;
    HolderProcess &operator=(const HolderProcess &) = delete;

    // True once the process says it holds the lock.
    bool awaitHeld() const
    {
        if (!process_.get())
            return false;
        const HANDLE handles[] = {held_.get(), process_.get()};
        return WaitForMultipleObjects(2, handles, FALSE, 20000) == WAIT_OBJECT_0;
    }
    void release() const { SetEvent(release_.get()); }
    // Its exit status once it ended, or -1.
    int awaitEnd() const
    {
        DWORD status = 0;
        if (!process_.get() || WaitForSingleObject(process_.get(), 20000) != WAIT_OBJECT_0 ||
            !GetExitCodeProcess(process_.get(), &status))
            return -1;
        return static_cast<int>(status);
    }
    DWORD processId() const { return processId_; }
    void kill() const
    {
        TerminateProcess(process_.get(), 9);
        WaitForSingleObject(process_.get(), 20000);
    }

private:
    OwnedHandle held_;
    OwnedHandle release_;
    OwnedHandle process_;
    DWORD processId_ = 0;
};

std::wstring uniqueTag(const wchar_t *what)
{
    static int counter = 0;
    return std::to_wstring(GetCurrentProcessId()) + L"-" + what + L"-" + std::to_wstring(++counter);
}

int holdLock(const std::wstring &holder, const std::wstring &tag)
{
    InstanceLock lock(holder == L"keeper" ? InstanceLock::Holder::Keeper : InstanceLock::Holder::Window);
    if (lock.acquire() != InstanceLock::State::Held)
        return 3;
    OwnedHandle held(OpenEventW(EVENT_MODIFY_STATE, FALSE, eventName(tag, L"held").c_str()));
    OwnedHandle release(OpenEventW(SYNCHRONIZE, FALSE, eventName(tag, L"release").c_str()));
    if (!held.get() || !release.get())
        return 4;
    SetEvent(held.get());
    WaitForSingleObject(release.get(), 60000);
    return 0;
}

void instanceCases(Report &report)
{
    Report::note("the lock's name: " + InstanceLock::location());
    const InstanceLock::Holder holders[] = {InstanceLock::Holder::Keeper, InstanceLock::Holder::Window};
    for (InstanceLock::Holder other : holders) {
        const std::wstring tag = uniqueTag(L"hold");
        HolderProcess holder(L"\"" + ownPath() + L"\" --hold " + (other == InstanceLock::Holder::Keeper ? L"keeper" : L"window") +
                                 L" " + tag,
                             tag);
        if (!report.check(holder.awaitHeld(), std::string("another process holds the lock as the ") + holderName(other)))
            continue;
        for (InstanceLock::Holder self : holders) {
            InstanceLock lock(self);
            const InstanceLock::State state = lock.acquire();
            report.check(state == InstanceLock::State::HeldByAnother && lock.holderOfOther() == other,
                         std::string("the ") + holderName(self) + " is refused and told the " +
                             holderName(other) + " holds it: " + stateName(state) + ", " +
                             holderName(lock.holderOfOther()));
        }
        holder.release();
        report.check(holder.awaitEnd() == 0, "the holder ends");
        InstanceLock lock(InstanceLock::Holder::Keeper);
        const InstanceLock::State state = lock.acquire();
        report.check(state == InstanceLock::State::Held,
                     std::string("after the ") + holderName(other) + " ended the lock is taken: " + stateName(state));
    }

    // A holder that is killed leaves nothing behind.
    {
        const std::wstring tag = uniqueTag(L"kill");
        HolderProcess holder(L"\"" + ownPath() + L"\" --hold keeper " + tag, tag);
        if (report.check(holder.awaitHeld(), "another process holds the lock, then is killed")) {
            holder.kill();
            InstanceLock lock(InstanceLock::Holder::Window);
            const InstanceLock::State state = lock.acquire();
            report.check(state == InstanceLock::State::Held,
                         std::string("the lock of a killed holder is taken: ") + stateName(state));
            // While this one holds it, a further process is refused.
            const std::wstring refusedTag = uniqueTag(L"refused");
            HolderProcess refused(L"\"" + ownPath() + L"\" --hold keeper " + refusedTag, refusedTag);
            report.check(refused.awaitEnd() == 3, "a process started while this one holds it cannot take it");
        }
    }

    // The name taken by an object of another kind: the lock cannot be made,
    // and says so in the system's words.
    {
        const std::string location = InstanceLock::location();  // ASCII
        const std::wstring name(location.begin(), location.end());
        OwnedHandle squatter(CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
        InstanceLock lock(InstanceLock::Holder::Keeper);
        const InstanceLock::State state = lock.acquire();
        report.check(squatter.get() && state == InstanceLock::State::Unusable &&
                         lock.failure().find(location) != std::string::npos,
                     std::string("a name taken by an event leaves the lock unusable: ") + stateName(state) +
                         " (" + lock.failure() + ")");
    }
}

// --- asked to stop from outside ------------------------------------------

// The wait a console control handler stops; the handler runs on a thread of
// its own and can reach nothing else.
LockWait *consoleStopTarget = nullptr;

BOOL WINAPI stopOnConsoleEvent(DWORD)
{
    if (consoleStopTarget)
        consoleStopTarget->stop();
    return TRUE;
}

// Waits up to 20 s for Stop, ignoring the period; exit 0 on Stop.
int waitForStop(const std::wstring &how, const std::wstring &tag)
{
    LockWait wait(-1);
    if (!wait.failure().empty())
        return 4;
    wait.setPeriod(100);
    if (how == L"console") {
        consoleStopTarget = &wait;
        SetConsoleCtrlHandler(&stopOnConsoleEvent, TRUE);
    }
    OwnedHandle ready(OpenEventW(EVENT_MODIFY_STATE, FALSE, eventName(tag, L"held").c_str()));
    SetEvent(ready.get());
    std::unique_ptr<Later> breaker;
    if (how == L"console")
        breaker = std::make_unique<Later>(200, [] {
            if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0))
                ExitProcess(5);
        });
    const ULONGLONG start = GetTickCount64();
    int result = 1;
    while (GetTickCount64() - start < 20000) {
        const LockWait::Woken woken = wait.wait(1000);
        if (woken == LockWait::Woken::Stop) {
            result = 0;
            break;
        }
    }
    SetConsoleCtrlHandler(&stopOnConsoleEvent, FALSE);
    consoleStopTarget = nullptr;
    return result;
}

int runAndWait(std::wstring commandLine)
{
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return -1;
    OwnedHandle process(info.hProcess);
    CloseHandle(info.hThread);
    DWORD status = 0;
    if (WaitForSingleObject(process.get(), 20000) != WAIT_OBJECT_0 || !GetExitCodeProcess(process.get(), &status))
        return -1;
    return static_cast<int>(status);
}

void stopFromOutsideCases(Report &report)
{
    // taskkill without /F: it posts WM_CLOSE to the process's top-level
    // windows, as the installer does to the class it knows.
    {
        const std::wstring tag = uniqueTag(L"taskkill");
        HolderProcess keeper(L"\"" + ownPath() + L"\" --wait-for-stop window " + tag, tag);
        if (report.check(keeper.awaitHeld(), "another process waits with its period running")) {
            const int asked = runAndWait(L"taskkill.exe /PID " + std::to_wstring(keeper.processId()));
            const int status = keeper.awaitEnd();
            report.check(status == 0, "`taskkill /PID` (no /F) stops its wait: exit " + std::to_string(status) +
                                          " (taskkill: " + std::to_string(asked) + ")");
        }
    }
    // Ctrl+C in a console of its own, which the process raises itself
    // (under Wine another process that attaches to that console cannot send
    // it). The handler runs on a thread the system starts.
    {
        const std::wstring tag = uniqueTag(L"console");
        HolderProcess keeper(L"\"" + ownPath() + L"\" --wait-for-stop console " + tag, tag,
                             CREATE_NEW_CONSOLE);
        if (report.check(keeper.awaitHeld(), "another process waits with a console control handler")) {
            const int status = keeper.awaitEnd();
            report.check(status == 0, "Ctrl+C through its console control handler stops its wait: exit " +
                                          std::to_string(status));
        }
    }
}

// Against the Qt of earlier windows: their segment excludes the new lock
// and the new lock excludes their segment, so the two never run together.
void earlierWindowCases(Report &report, const std::wstring &qtSegment)
{
    {
        const std::wstring tag = uniqueTag(L"qt");
        HolderProcess window(L"\"" + qtSegment + L"\" hold " + tag, tag);
        if (report.check(window.awaitHeld(), "an earlier window's QSharedMemory(\"GamvexApp\") is made")) {
            InstanceLock lock(InstanceLock::Holder::Keeper);
            const InstanceLock::State state = lock.acquire();
            report.check(state == InstanceLock::State::HeldByAnother &&
                             lock.holderOfOther() == InstanceLock::Holder::Window,
                         std::string("the keeper is refused and told the window holds it: ") + stateName(state) +
                             ", " + holderName(lock.holderOfOther()));
        }
    }
    InstanceLock lock(InstanceLock::Holder::Keeper);
    const InstanceLock::State state = lock.acquire();
    report.check(state == InstanceLock::State::Held,
                 std::string("after the earlier window ended the keeper takes the lock: ") + stateName(state));
    const std::wstring tag = uniqueTag(L"qt-refused");
    HolderProcess window(L"\"" + qtSegment + L"\" hold " + tag, tag);
    const int status = window.awaitEnd();
    report.check(status == 3, "an earlier window started while the keeper holds the lock finds its segment taken (exit " +
                                  std::to_string(status) + ")");
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    const std::vector<std::wstring> args(argv + 1, argv + argc);
    Report report;
    if (args.size() == 3 && args[0] == L"--hold")
        return holdLock(args[1], args[2]);
    if (args.size() == 3 && args[0] == L"--wait-for-stop")
        return waitForStop(args[1], args[2]);
    if (args.size() == 1 && args[0] == L"--change-display-mode")
        return changeDisplayMode();
    if (args.size() == 1 && args[0] == L"--wait-cases") {
        periodCases(report);
        stopCases(report);
        messageCases(report);
        windowCases(report);
    } else if (args.size() == 1 && args[0] == L"--display-change-cases") {
        displayChangeCases(report);
    } else if (args.size() == 1 && args[0] == L"--stop-from-outside-cases") {
        stopFromOutsideCases(report);
    } else if (args.size() == 1 && args[0] == L"--instance-cases") {
        instanceCases(report);
    } else if (args.size() == 2 && args[0] == L"--earlier-window-cases") {
        earlierWindowCases(report, args[1]);
    } else {
        std::fprintf(stderr, "usage: lockdriver --wait-cases | --instance-cases | "
                             "--earlier-window-cases QTSEGMENT.EXE | --display-change-cases | "
                             "--stop-from-outside-cases\n");
        return 2;
    }
    return report.failures() == 0 ? 0 : 1;
}
