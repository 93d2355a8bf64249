// The .gvx snapshot file on a real disk: its byte layout, the size rule,
// that a failed write or a short read never damages what was there, and that
// only a regular file is read (a device or a named pipe never blocks).

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "filesizelimit.h"
#include "hangguard.h"
#include "ramp/rampfile.h"
#include "base/regularfile.h"

namespace fs = std::filesystem;

namespace {

// Runs the snapshot writer, reader and parser on files in one temporary directory and compares the
// results with bytes built in memory. Small helpers put raw bytes on disk and fetch them back
// without going through the reader under test. A constant ramp is handed to reads that must fail,
// so that a changed output shows. Two scoped classes make failures happen: one mounts a very small
// file system, the other cuts a file while a reader is held. Both depend on privileges, and the
// tests that use them skip when the set-up fails.
GammaRamp patternedRamp()
{
    GammaRamp ramp;
    // Each channel has its own formula, so swapped channels or indexes show up. Entry 2 is 514 in
    // red, 15470 in green (81006 cut to 16 bits) and 65529 in blue.
    for (std::size_t i = 0; i < 256; ++i) {
        ramp.red[i] = static_cast<std::uint16_t>(i * 257);
        ramp.green[i] = static_cast<std::uint16_t>((i * 40503u) & 0xFFFF);
        ramp.blue[i] = static_cast<std::uint16_t>(65535 - i * 3);
    }
    return ramp;
}

GammaRamp sentinelRamp()
{
    GammaRamp ramp;
    ramp.red.fill(0xA5A5);
    ramp.green.fill(0xA5A5);
    ramp.blue.fill(0xA5A5);
    return ramp;
}

// Gives the expected file contents without touching the disk. The returned array holds its own
// copy, so the local buffer may go out of scope.
QByteArray encoded(const GammaRamp &ramp)
{
    unsigned char bytes[kRampFileSize];
    encodeRampFile(ramp, bytes);
    return QByteArray(reinterpret_cast<const char *>(bytes), kRampFileSize);
}

// A file that cannot be opened gives an empty array, the same as an empty file. Comparisons with a
// full snapshot fail in both cases.
QByteArray contents(const fs::path &path)
{
    QFile f(QString::fromStdString(path.string()));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool putFile(const fs::path &path, const QByteArray &bytes)
{
    QFile f(QString::fromStdString(path.string()));
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A file system of one 4 KiB page: one snapshot fills it.
class TinyTmpfs {
public:
    // The folder must already exist. A failed mount is only recorded, so the caller has to ask
    // mounted() before relying on the size limit.
    explicit TinyTmpfs(const fs::path &where) : path_(where)
    {
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4k") == 0;
    }
    ~TinyTmpfs()
    {
        // A lazy detach succeeds even if a file inside is still open, where a plain unmount would
        // report the mount as busy.
        if (mounted_)
            ::umount2(path_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    TinyTmpfs(const TinyTmpfs &) = delete;
    TinyTmpfs &operator=(const TinyTmpfs &) = delete;

private:
    fs::path path_;
    bool mounted_ = false;
};

// Holds the first read of one file until the file has been cut to `keep`
// bytes: the reader has already taken the size of the open file, so the file
// shrinks between the size test and the read, deterministically. Every later
// read is let through at once (a reader that goes on after a short read
// must not wait for an answer that never comes).
class ShrinkOnRead {
public:
    // Sets up the stop pipe, the fanotify group, the mark and the thread in that order. Any
    // failure returns early with fd_ at -1, which armed() reports and the destructor copes with.
    ShrinkOnRead(const fs::path &path, off_t keep) : path_(path)
    {
        if (::pipe2(stop_, O_CLOEXEC) != 0)
            return;
        // Permission events are not available to the default notification class, so a content
        // class is requested.
        fd_ = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
        if (fd_ < 0)
            return;
        if (fanotify_mark(fd_, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, path_.c_str()) != 0) {
            ::close(fd_);
            // Resetting the descriptor makes armed() false and keeps the destructor from closing
            // it a second time.
            fd_ = -1;
            return;
        }
        // Started last, when both descriptors are in place, so the thread can use them without a
        // lock.
        listener_ = std::thread([this, keep] { answerReads(keep); });
    }
    // Wakes the thread, joins it and only then closes the descriptors, so the thread never polls
    // or answers on a closed one.
    ~ShrinkOnRead()
    {
        if (stop_[1] >= 0)
            (void)!::write(stop_[1], "x", 1);
        if (listener_.joinable())
            listener_.join();
        if (fd_ >= 0)
            ::close(fd_);
        for (int end : stop_)
            if (end >= 0)
                ::close(end);
    }
    bool armed() const { return fd_ >= 0; }
    bool shrank() const { return shrank_; }
    ShrinkOnRead(const ShrinkOnRead &) = delete;
    ShrinkOnRead &operator=(const ShrinkOnRead &) = delete;

private:
    // Runs on the listener thread. The reader stays blocked in the kernel until the answer is
    // written, so the cut must come before the answer. The truncation is not a read and raises no
    // permission event that this thread would have to answer itself.
    void answerReads(off_t keep)
    {
        bool first = true;
        for (;;) {
            pollfd p[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (poll(p, 2, 10000) <= 0 || (p[1].revents & POLLIN))
                return;  // stopped, or never read: the test's own checks then fail
            // The kernel fills this buffer with event structures, so it needs their alignment.
            alignas(fanotify_event_metadata) char buffer[4096];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            auto *event = reinterpret_cast<fanotify_event_metadata *>(buffer);
            // One read can deliver several events. A failed read leaves -1 in left, and the loop
            // then ends without looking at the buffer.
            for (ssize_t left = n; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
                if (event->mask & FAN_ACCESS_PERM) {
                    if (first)
                        shrank_ = ::truncate(path_.c_str(), keep) == 0;
                    first = false;
                    // The descriptor in the answer tells the kernel which held read is meant.
                    fanotify_response allow{event->fd, FAN_ALLOW};
                    (void)!::write(fd_, &allow, sizeof allow);
                }
                // Each event brings its own open descriptor, which would leak if it were not
                // closed here. It is closed after the answer because the answer refers to it.
                if (event->fd >= 0)
                    ::close(event->fd);
            }
        }
    }

    fs::path path_;
    int fd_ = -1;
    int stop_[2] = {-1, -1};
    std::thread listener_;
    // Set by the listener thread and read by the test thread. It is stored before the held read is
    // allowed, so it is up to date once that read returns.
    std::atomic<bool> shrank_{false};
};

}  // namespace

class RampFileTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    fs::path path(const QString &name) const { return QFile::encodeName(dir_.filePath(name)).toStdString(); }

private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }

    void roundTrip()
    {
        const GammaRamp ramp = patternedRamp();
        QVERIFY(writeRampFile(path("round.gvx"), ramp));
        const QByteArray bytes = contents(path("round.gvx"));
        QCOMPARE(bytes.size(), kRampFileSize);
        QCOMPARE(bytes.left(3), QByteArray("GVX"));
        // Starting from the sentinel shows up a read that reports success without filling the
        // ramp.
        GammaRamp back = sentinelRamp();
        QVERIFY(readRampFile(path("round.gvx"), back));
        QVERIFY(back == ramp);
    }

    // The offset is 3 + 512 * channel + 2 * index. Blue 255 gives 3 + 1024 + 510 = 1537, so its
    // second byte at 1538 is the last of the file.
    void entryLayout_data()
    {
        QTest::addColumn<int>("channel");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("offset");
        QTest::newRow("red 0") << 0 << 0 << 3;
        QTest::newRow("red 5") << 0 << 5 << 13;
        QTest::newRow("green 0") << 1 << 0 << 515;
        QTest::newRow("green 7") << 1 << 7 << 529;
        QTest::newRow("blue 0") << 2 << 0 << 1027;
        QTest::newRow("blue 255") << 2 << 255 << 1537;
    }

    void entryLayout()
    {
        QFETCH(int, channel);
        QFETCH(int, index);
        QFETCH(int, offset);
        // All other entries are zero, so the expected file is the magic, zeros and the two bytes
        // of this entry.
        GammaRamp ramp{};
        auto *channels = std::array{&ramp.red, &ramp.green, &ramp.blue}[std::size_t(channel)];
        (*channels)[std::size_t(index)] = 0x1234;
        QVERIFY(writeRampFile(path("layout.gvx"), ramp));
        QByteArray want(kRampFileSize, '\0');
        want.replace(0, 3, "GVX");
        // Entries are stored low byte first: 0x1234 becomes 0x34, then 0x12.
        want[offset] = '\x34';
        want[offset + 1] = '\x12';
        QCOMPARE(contents(path("layout.gvx")), want);
    }

    // A tail left over from the 5000 old bytes would break the exact size that a reader demands.
    void replacesLongerFile()
    {
        QVERIFY(putFile(path("long.gvx"), QByteArray(5000, '\xFF')));
        QVERIFY(writeRampFile(path("long.gvx"), patternedRamp()));
        QCOMPARE(contents(path("long.gvx")), encoded(patternedRamp()));
    }

    // The reader goes by the size alone: three other bytes at the front change neither its result
    // nor the ramp.
    void magicNotTested()
    {
        QByteArray bytes = encoded(patternedRamp());
        bytes.replace(0, 3, "XYZ");
        QVERIFY(putFile(path("nomagic.gvx"), bytes));
        GammaRamp back = sentinelRamp();
        QVERIFY(readRampFile(path("nomagic.gvx"), back));
        QVERIFY(back == patternedRamp());
    }

    void refused_data()
    {
        QTest::addColumn<int>("size");  // -1: no file at all
        QTest::newRow("one byte short") << kRampFileSize - 1;
        QTest::newRow("one byte long") << kRampFileSize + 1;
        QTest::newRow("empty") << 0;
        QTest::newRow("missing") << -1;
    }

    void refused()
    {
        QFETCH(int, size);
        const fs::path file = path(QStringLiteral("refused%1.gvx").arg(size));
        // Cuts or pads to exactly the wanted size: 1538 drops the last byte, 1540 adds one 'x', 0
        // leaves nothing. For -1 no file is created.
        if (size >= 0)
            QVERIFY(putFile(file, encoded(patternedRamp()).leftJustified(size, 'x', true)));
        GammaRamp ramp = sentinelRamp();
        QVERIFY(!readRampFile(file, ramp));
        QVERIFY(ramp == sentinelRamp());
    }

    void shortRead_data()
    {
        QTest::addColumn<int>("keep");
        QTest::newRow("shrinks to nothing") << 0;
        QTest::newRow("shrinks to the magic") << 3;
        // 770 bytes end in the middle of green entry 127, whose two bytes are at 769 and 770.
        QTest::newRow("shrinks to half") << 770;
        QTest::newRow("loses the last byte") << kRampFileSize - 1;
    }

    void shortRead()
    {
        QFETCH(int, keep);
        GammaRamp ramp = sentinelRamp();
        // The parse alone applies the same rule: all bytes or nothing.
        const QByteArray bytes = encoded(patternedRamp());
        // Both sizes are wrong, one below or one above 1539, so the count alone must cause the
        // refusal.
        for (int size : {keep, kRampFileSize + 1})
            QVERIFY(!decodeRampFile(reinterpret_cast<const unsigned char *>(bytes.constData()), std::size_t(size), ramp));
        QVERIFY(ramp == sentinelRamp());

        const fs::path file = path(QStringLiteral("shrink%1.gvx").arg(keep));
        QVERIFY(putFile(file, bytes));
        {
            ShrinkOnRead shrinker(file, keep);
            if (!shrinker.armed())
                QSKIP("fanotify permission events are not available here (they need CAP_SYS_ADMIN)");
            QVERIFY(!readRampFile(file, ramp));
        }
        QCOMPARE(fs::file_size(file), std::uintmax_t(keep));  // the shrink really happened after the size test
        QVERIFY(ramp == sentinelRamp());

        // The reason names the size the file has now.
        QVERIFY(putFile(file, bytes));
        // The file is back at full length, since the first pass cut it, and a new helper is needed
        // because each one cuts only at its first read.
        std::string reason;
        {
            ShrinkOnRead shrinker(file, keep);
            QVERIFY(shrinker.armed());
            RegularFile opened(file);
            QCOMPARE(readRampFile(opened, ramp, &reason), 0);
            QVERIFY(shrinker.shrank());
        }
        QCOMPARE(reason, "not a ramp snapshot (" + std::to_string(keep) + " bytes, a snapshot has 1539)");
        QVERIFY(ramp == sentinelRamp());
    }

    void failedWriteKeepsGoodFile_data()
    {
        QTest::addColumn<bool>("fullFileSystem");
        QTest::newRow("file size limit") << false;
        QTest::newRow("full file system") << true;
    }

    void failedWriteKeepsGoodFile()
    {
        QFETCH(bool, fullFileSystem);
        const fs::path folder = path(fullFileSystem ? "full" : "limited");
        fs::create_directories(folder);
        // Declared outside the branch so that the mount lasts until the final checks have looked
        // inside it.
        std::optional<TinyTmpfs> tmpfs;
        if (fullFileSystem) {
            tmpfs.emplace(folder);
            if (!tmpfs->mounted())
                QSKIP("cannot mount a tmpfs here (needs root)");
        }
        const fs::path file = folder / "good.gvx";
        QVERIFY(writeRampFile(file, patternedRamp()));
        const QByteArray good = contents(file);
        QCOMPARE(good.size(), kRampFileSize);

        GammaRamp other = patternedRamp();
        // Makes the second ramp differ from the good one, so that any of its data in the file
        // would show.
        other.red.fill(7);
        std::string error;
        {
            // The temporary file opens fine; its data cannot all be written.
            std::optional<FileSizeLimit> limit;
            if (!fullFileSystem) {
                // 1000 bytes is less than the 1539 of a snapshot, so the limit is hit partway
                // through the data.
                limit.emplace(1000);
                QVERIFY(limit->active());
            }
            QVERIFY(!writeRampFile(file, other, &error));
        }
        QCOMPARE(error, std::string(fullFileSystem ? "No space left on device" : "File too large"));
        QCOMPARE(contents(file), good);
        // Hidden files are listed too, so a temporary file left behind by the failed write is
        // found whatever its name.
        QCOMPARE(QDir(QString::fromStdString(folder.string())).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"good.gvx"});
    }

    // The writer does not create missing folders; it fails with the system's own message.
    void unopenableTarget()
    {
        const fs::path file = path("no/such/folder/x.gvx");
        std::string error;
        QVERIFY(!writeRampFile(file, patternedRamp(), &error));
        QCOMPARE(error, std::string("No such file or directory"));
        QVERIFY(!fs::exists(file));
    }

    // A replaced file keeps its mode; a new one gets 0666 less the umask,
    // as any program's new file would.
    void permissions()
    {
        const fs::path kept = path("kept.gvx");
        QVERIFY(putFile(kept, "old"));
        // 0604 is not what the usual umask of 022 gives a new file (0644), so a mode that was not
        // carried over shows.
        QCOMPARE(::chmod(kept.c_str(), 0604), 0);
        QVERIFY(writeRampFile(kept, patternedRamp()));
        QCOMPARE(contents(kept), encoded(patternedRamp()));

        const fs::path fresh = path("fresh.gvx");
        // The umask belongs to the whole process. The result is kept in a variable and checked
        // after the restore, because a failing QVERIFY returns at once. 0666 less 027 is 0640.
        const mode_t previousMask = ::umask(027);
        const bool written = writeRampFile(fresh, patternedRamp());
        ::umask(previousMask);
        QVERIFY(written);

        struct stat info;
        QCOMPARE(::stat(kept.c_str(), &info), 0);
        // The mask drops the file type bits, which st_mode also holds.
        QCOMPARE(info.st_mode & 07777, mode_t(0604));
        QCOMPARE(::stat(fresh.c_str(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0640));
    }

    // Written through a symbolic link, which stays a link.
    void throughSymlink()
    {
        const fs::path real = path("real.gvx"), link = path("link.gvx");
        QVERIFY(putFile(real, "old"));
        fs::create_symlink(real, link);
        QVERIFY(writeRampFile(link, patternedRamp()));
        // Renaming a new file onto the link itself would turn it into a regular file and leave the
        // old bytes in the target.
        QVERIFY(fs::is_symlink(link));
        QCOMPARE(contents(real), encoded(patternedRamp()));
    }

    // Only a regular file is read: a device would give endless bytes, and a
    // named pipe (even one that took the snapshot's place after its size
    // was taken) would wait for a writer. The guard turns a hang into a
    // failure.
    void onlyRegularFilesRead_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("named pipe") << "fifo";
        QTest::newRow("/dev/zero") << "/dev/zero";
        QTest::newRow("/dev/urandom") << "/dev/urandom";
        QTest::newRow("folder") << "folder";
    }

    void onlyRegularFilesRead()
    {
        QFETCH(QString, kind);
        fs::path file;
        if (kind == "fifo") {
            file = path("pipe.gvx");
            // Nothing ever opens this pipe for writing, so an ordinary blocking open for reading
            // would wait forever.
            QCOMPARE(::mkfifo(file.c_str(), 0600), 0);
        } else if (kind == "folder") {
            file = path("folder.gvx");
            fs::create_directories(file);
        } else {
            file = kind.toStdString();
        }
        HangGuard guard(10, "readRampFile blocked on a file that is not regular");
        GammaRamp ramp = sentinelRamp();
        QVERIFY(!readRampFile(file, ramp));
        QVERIFY(ramp == sentinelRamp());
    }
};

// Runs the slots without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(RampFileTest)
#include "tst_rampfile.moc"
