#include "lock/instancelock.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstring>
#include <string_view>

#include "base/systemerror.h"

namespace {

// The name under which windows up to this version created the mapping, as
// QSharedMemory("GamvexApp") of Qt 6.4 spells it on Windows: its prefix, the
// key's ASCII letters and the lowercase hex SHA-1 of the key's UTF-8
// (`printf GamvexApp | sha1sum`). Kept as it is, so that such a window and
// the programs of this version still refuse each other.
constexpr wchar_t kMappingName[] = L"qipc_sharedmemory_GamvexApp9f4575382cf0baf8d2368e90fd1dfe69313839a7";
constexpr char kMappingNameText[] = "qipc_sharedmemory_GamvexApp9f4575382cf0baf8d2368e90fd1dfe69313839a7";

// The size that window asked for; a mapping's size is fixed by whoever
// creates it.
constexpr DWORD kMappingSize = 512;

// The holder's name at the start of the mapping. The system hands out the
// mapping zeroed, and earlier windows wrote nothing: whatever is not the
// keeper's name counts as the window.
constexpr std::string_view kWindowName = "gamvex-window";
constexpr std::string_view kKeeperName = "gamvex-keeper";

}  // namespace

struct InstanceLock::Handle {
    HANDLE mapping = nullptr;
    void *view = nullptr;

    Handle() = default;
    ~Handle()
    {
        if (view)
            UnmapViewOfFile(view);
        if (mapping)
            CloseHandle(mapping);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
};

InstanceLock::InstanceLock(Holder self) : self_(self) {}

InstanceLock::~InstanceLock() = default;

std::string InstanceLock::location() { return kMappingNameText; }

InstanceLock::State InstanceLock::acquire()
{
    if (handle_)
        return State::Held;
    auto handle = std::make_unique<Handle>();
    // In the session's namespace (no "Global\" prefix): one holder per
    // logged-on user, as with the window's earlier lock.
    handle->mapping =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kMappingSize, kMappingName);
    const DWORD created = GetLastError();
    if (!handle->mapping) {
        failure_ = "The shared memory \"" + location() + "\" cannot be made: " + systemErrorText(created) + ".";
        return State::Unusable;
    }
    if (created == ERROR_ALREADY_EXISTS) {
        // Its holder may be between creating it and writing its name; then
        // it reads as zeros, which count as the window.
        other_ = Holder::Window;
        if (const void *view = MapViewOfFile(handle->mapping, FILE_MAP_READ, 0, 0, kKeeperName.size())) {
            if (std::memcmp(view, kKeeperName.data(), kKeeperName.size()) == 0)
                other_ = Holder::Keeper;
            UnmapViewOfFile(view);
        }
        return State::HeldByAnother;
    }
    const std::string_view name = self_ == Holder::Keeper ? kKeeperName : kWindowName;
    handle->view = MapViewOfFile(handle->mapping, FILE_MAP_WRITE, 0, 0, 0);
    if (!handle->view) {
        // Held but nameless, another would take it for the window whichever
        // holds it: let go rather than mislead.
        failure_ = "The shared memory \"" + location() + "\" cannot be written: " + lastSystemErrorText() + ".";
        return State::Unusable;
    }
    std::memcpy(handle->view, name.data(), name.size());
    handle_ = std::move(handle);
    return State::Held;
}
