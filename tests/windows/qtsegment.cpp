// What windows up to this version did to run once: QSharedMemory("GamvexApp")
// of the Qt they were built with, 512 bytes, nothing written into it. Built
// against that Qt by scripts/test-windows.sh for lockdriver
// --earlier-window-cases.
//
//   qtsegment hold TAG   makes the segment, sets the event Local\GamvexLockTest-TAG-held
//                        and keeps the segment until Local\GamvexLockTest-TAG-release
//                        is set. Exit 0, or 3 when the segment exists already, 1 on
//                        any other error, 2 on bad arguments.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <QSharedMemory>

#include <cstdio>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 3 || std::string(argv[1]) != "hold")
        return 2;
    const std::string prefix = std::string("Local\\GamvexLockTest-") + argv[2];
    QSharedMemory segment(QStringLiteral("GamvexApp"));
    if (!segment.create(512, QSharedMemory::ReadWrite)) {
        std::printf("     qtsegment: %s\n", qPrintable(segment.errorString()));
        std::fflush(stdout);
        return segment.error() == QSharedMemory::AlreadyExists ? 3 : 1;
    }
    const HANDLE held = OpenEventA(EVENT_MODIFY_STATE, FALSE, (prefix + "-held").c_str());
    const HANDLE release = OpenEventA(SYNCHRONIZE, FALSE, (prefix + "-release").c_str());
    if (!held || !release)
        return 1;
    SetEvent(held);
    WaitForSingleObject(release, 60000);
    CloseHandle(held);
    CloseHandle(release);
    return 0;
}
