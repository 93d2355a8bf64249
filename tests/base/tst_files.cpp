// The house's own ways with files: one write that replaces a file whole,
// and the lock under which what is remembered about the desktop changes.

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "base/atomicfile.h"
#include "base/userfolders.h"

namespace fs = std::filesystem;

namespace {

QByteArray contents(const fs::path &path)
{
    QFile file(QString::fromStdString(path.string()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class FilesTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    fs::path root() const { return QFile::encodeName(dir_.path()).toStdString(); }
    fs::path path(const QString &name) const { return QFile::encodeName(dir_.filePath(name)).toStdString(); }

private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }

    // Any bytes are written whole however many write() calls they take,
    // nothing else says so, and a target that cannot be is refused with the
    // system's words.
    void anyFileAtomically()
    {
        const fs::path file = path("any.bin");
        const QByteArray big(3 * 1024 * 1024 + 7, 'z');  // more than one write() may take
        std::string error = "unchanged";
        QVERIFY(writeFileAtomically(file, big.constData(), std::size_t(big.size()), &error));
        QCOMPARE(error, std::string("unchanged"));  // set only on failure
        QCOMPARE(contents(file), big);
        QVERIFY(writeFileAtomically(file, nullptr, 0, &error));
        QCOMPARE(fs::file_size(file), std::uintmax_t(0));
        QVERIFY(!writeFileAtomically(path("any.bin/below"), "x", 1, &error));
        QCOMPARE(error, std::string("Not a directory"));
    }

    // What Gamvex remembers of the desktop is changed under a lock: a second
    // holder (another thread here, as a keeper's lock thread beside its
    // window) waits for the first, and one held for longer than the wait
    // allows is a failure with its reason, never a hang. Whatever stands in
    // the lock file's place but a regular file is refused at once.
    void stateFileLock()
    {
        const fs::path memory = root() / "state" / "gamvex" / "remembered";
        std::atomic<bool> waiterHolds{false}, heldTooEarly{false};
        std::thread waiter;
        {
            const StateFileLock first(memory);
            QVERIFY2(first.isHeld(), first.error().c_str());
            QVERIFY(fs::is_regular_file(fs::path(memory.string() + ".lock")));
            const StateFileLock impatient(memory, 200);
            QVERIFY(!impatient.isHeld());
            QVERIFY2(impatient.error().find("holds " + memory.string() + ".lock for longer than 1 s") !=
                         std::string::npos,
                     impatient.error().c_str());
            waiter = std::thread([&] { waiterHolds = StateFileLock(memory).isHeld(); });
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            heldTooEarly = waiterHolds.load();
        }
        waiter.join();
        QVERIFY2(!heldTooEarly, "a second holder got the lock while the first held it");
        QVERIFY2(waiterHolds, "a waiting holder did not get the lock once it was let go");

        const fs::path lockFile = memory.string() + ".lock";
        const auto makeFifo = [&] { QCOMPARE(::mkfifo(lockFile.c_str(), 0600), 0); };
        const auto linkToDevice = [&] { fs::create_symlink("/dev/zero", lockFile); };
        for (const std::function<void()> &replace :
             {std::function<void()>(makeFifo), std::function<void()>(linkToDevice)}) {
            fs::remove(lockFile);
            replace();
            const StateFileLock refused(memory);
            QVERIFY(!refused.isHeld());
            QVERIFY2(refused.error().find(lockFile.string()) != std::string::npos, refused.error().c_str());
        }
    }
};

QTEST_GUILESS_MAIN(FilesTest)
#include "tst_files.moc"
