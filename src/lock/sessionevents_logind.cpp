// The session module (gamvex-logind.so): logind's resume and unlock signals
// over the system bus, with sd-bus. Every call is asynchronous: a bus daemon
// that stopped answering leaves the lock waiting for nothing.
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "lock/sessionevents.h"

namespace {

constexpr const char *kLogind = "org.freedesktop.login1";
constexpr const char *kManagerPath = "/org/freedesktop/login1";
constexpr const char *kManagerInterface = "org.freedesktop.login1.Manager";
constexpr const char *kSessionInterface = "org.freedesktop.login1.Session";

// Nothing waits for an answer: this only bounds how long a call that a
// stopped daemon never answers stays pending.
constexpr std::uint64_t kCallTimeoutUs = 10'000'000;

// Closed without a flush: sd_bus_flush waits for a daemon that may be
// stopped, and nothing written here matters once the lock ends.
struct Bus {
    sd_bus *bus = nullptr;
    explicit Bus(sd_bus *connection) : bus(connection) {}
    ~Bus() { sd_bus_close_unref(bus); }
    Bus(const Bus &) = delete;
    Bus &operator=(const Bus &) = delete;
};

struct Slot {
    sd_bus_slot *slot = nullptr;
    Slot() = default;
    ~Slot() { sd_bus_slot_unref(slot); }
    Slot(const Slot &) = delete;
    Slot &operator=(const Slot &) = delete;
};

bool logindMissing(const sd_bus_error *error)
{
    return sd_bus_error_has_name(error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
           sd_bus_error_has_name(error, SD_BUS_ERROR_NAME_HAS_NO_OWNER);
}

class LogindEvents final : public SessionEvents {
public:
    explicit LogindEvents(sd_bus *bus) : bus_(bus) {}

    // Listens before it asks which session is ours: an Unlock is matched by
    // its path as it comes, and none can slip between the two.
    bool start()
    {
        sd_bus_set_method_call_timeout(bus_.bus, kCallTimeoutUs);
        return sd_bus_match_signal_async(bus_.bus, &sleep_.slot, kLogind, kManagerPath, kManagerInterface,
                                         "PrepareForSleep", &LogindEvents::onPrepareForSleep, nullptr, this) >= 0 &&
               sd_bus_match_signal_async(bus_.bus, &unlock_.slot, kLogind, nullptr, kSessionInterface, "Unlock",
                                         &LogindEvents::onUnlock, nullptr, this) >= 0 &&
               lookUp(Lookup::ByProcess);
    }

    int descriptor() override { return sd_bus_get_fd(bus_.bus); }

    short pollEvents() override
    {
        const int events = sd_bus_get_events(bus_.bus);
        return events < 0 ? short{POLLIN} : static_cast<short>(events);
    }

    std::uint64_t dueAtUs() override
    {
        std::uint64_t due = UINT64_MAX;
        return sd_bus_get_timeout(bus_.bus, &due) < 0 ? UINT64_MAX : due;
    }

    bool process() override
    {
        int status = 0;
        while ((status = sd_bus_process(bus_.bus, nullptr)) > 0) {
        }
        return status >= 0 && !noLogind_ && sd_bus_is_open(bus_.bus) > 0;
    }

    bool takeWake() override
    {
        const bool woke = woke_;
        woke_ = false;
        return woke;
    }

private:
    // Which session is ours, asked in this order: logind by our process;
    // $XDG_SESSION_ID where the process is in none (a user service); the
    // session logind picks for the caller ("auto": its own, else the
    // user's graphical one). Each answer is the session's real object path,
    // the one its signals come from.
    enum class Lookup { ByProcess, ById, Auto, Count };

    bool lookUp(Lookup step)
    {
        lookup_ = step;
        sd_bus_slot **slot = &lookups_[static_cast<int>(step)].slot;
        switch (step) {
        case Lookup::ByProcess:
            return sd_bus_call_method_async(bus_.bus, slot, kLogind, kManagerPath, kManagerInterface,
                                            "GetSessionByPID", &LogindEvents::onSession, this, "u",
                                            static_cast<std::uint32_t>(getpid())) >= 0;
        case Lookup::ById:
            if (const char *id = std::getenv("XDG_SESSION_ID"); id && *id)
                return sd_bus_call_method_async(bus_.bus, slot, kLogind, kManagerPath, kManagerInterface,
                                                "GetSession", &LogindEvents::onSession, this, "s", id) >= 0;
            return lookUp(Lookup::Auto);
        case Lookup::Auto:
            return sd_bus_call_method_async(bus_.bus, slot, kLogind, kManagerPath, kManagerInterface, "GetSession",
                                            &LogindEvents::onSession, this, "s", "auto") >= 0;
        case Lookup::Count:
            break;
        }
        return false;
    }

    // Callbacks return 0 whatever they find: an error would end
    // sd_bus_process with it.
    static int onSession(sd_bus_message *reply, void *self, sd_bus_error *)
    {
        auto &events = *static_cast<LogindEvents *>(self);
        const char *path = nullptr;
        if (const sd_bus_error *error = sd_bus_message_get_error(reply)) {
            // Without logind there is nothing to watch: the connection goes.
            if (logindMissing(error))
                events.noLogind_ = true;
            else if (events.lookup_ != Lookup::Auto)
                events.lookUp(static_cast<Lookup>(static_cast<int>(events.lookup_) + 1));
            // No session of ours: resumes are still told.
        } else if (sd_bus_message_read(reply, "o", &path) >= 0 && path) {
            events.session_ = path;
        }
        return 0;
    }

    static int onPrepareForSleep(sd_bus_message *signal, void *self, sd_bus_error *)
    {
        int sleeping = 1;
        if (sd_bus_message_read(signal, "b", &sleeping) >= 0 && !sleeping)
            static_cast<LogindEvents *>(self)->woke_ = true;
        return 0;
    }

    static int onUnlock(sd_bus_message *signal, void *self, sd_bus_error *)
    {
        auto &events = *static_cast<LogindEvents *>(self);
        const char *path = sd_bus_message_get_path(signal);
        if (path && !events.session_.empty() && events.session_ == path)
            events.woke_ = true;
        return 0;
    }

    // The bus goes last: the slots are released while it still exists.
    Bus bus_;
    Slot sleep_;
    Slot unlock_;
    Slot lookups_[static_cast<int>(Lookup::Count)];
    Lookup lookup_ = Lookup::ByProcess;
    std::string session_;
    bool woke_ = false;
    bool noLogind_ = false;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) SessionEvents *gamvexWatchLogind()
{
    sd_bus *bus = nullptr;
    if (sd_bus_open_system(&bus) < 0)
        return nullptr;
    auto events = std::make_unique<LogindEvents>(bus);
    return events->start() ? events.release() : nullptr;
}
