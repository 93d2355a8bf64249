// The .gvx snapshot file on a real disk: its byte layout, the size rule, and
// that a failed write or a short read never damages what was there.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fcntl.h>
#include <thread>

#include "filesizelimit.h"
#include "ramp/rampfile.h"

namespace {

GammaRamp patternedRamp()
{
    GammaRamp ramp;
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

QByteArray encoded(const GammaRamp &ramp)
{
    unsigned char bytes[kRampFileSize];
    encodeRampFile(ramp, bytes);
    return QByteArray(reinterpret_cast<const char *>(bytes), kRampFileSize);
}

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool putFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A file system of one 4 KiB page: one snapshot fills it.
class TinyTmpfs {
public:
    explicit TinyTmpfs(const QString &where) : path_(QFile::encodeName(where))
    {
        mounted_ = ::mount("tmpfs", path_.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4k") == 0;
    }
    ~TinyTmpfs()
    {
        if (mounted_)
            ::umount2(path_.constData(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    TinyTmpfs(const TinyTmpfs &) = delete;
    TinyTmpfs &operator=(const TinyTmpfs &) = delete;

private:
    QByteArray path_;
    bool mounted_ = false;
};

// Holds every open of one file until the file has been cut to `keep` bytes:
// the reader has already taken the size, so the file shrinks between the
// size test and the read, deterministically.
class ShrinkOnOpen {
public:
    ShrinkOnOpen(const QString &path, off_t keep) : path_(QFile::encodeName(path))
    {
        fd_ = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
        if (fd_ < 0)
            return;
        if (fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, path_.constData()) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        listener_ = std::thread([this, keep] { answerOneOpen(keep); });
    }
    ~ShrinkOnOpen()
    {
        if (listener_.joinable())
            listener_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool armed() const { return fd_ >= 0; }
    bool shrank() const { return shrank_; }
    ShrinkOnOpen(const ShrinkOnOpen &) = delete;
    ShrinkOnOpen &operator=(const ShrinkOnOpen &) = delete;

private:
    void answerOneOpen(off_t keep)
    {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1)
            return;  // never opened; the test's own checks then fail
        alignas(fanotify_event_metadata) char buffer[4096];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        auto *event = reinterpret_cast<fanotify_event_metadata *>(buffer);
        for (ssize_t left = n; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
            if (event->mask & FAN_OPEN_PERM) {
                shrank_ = ::truncate(path_.constData(), keep) == 0;
                fanotify_response allow{event->fd, FAN_ALLOW};
                (void)!::write(fd_, &allow, sizeof allow);
            }
            if (event->fd >= 0)
                ::close(event->fd);
        }
    }

    QByteArray path_;
    int fd_ = -1;
    std::thread listener_;
    bool shrank_ = false;
};

}  // namespace

class RampFileTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString path(const QString &name) const { return dir_.filePath(name); }

private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }

    void roundTrip()
    {
        const GammaRamp ramp = patternedRamp();
        QVERIFY(writeRampFile(path("round.gvx"), ramp));
        const QByteArray bytes = contents(path("round.gvx"));
        QCOMPARE(bytes.size(), kRampFileSize);
        QCOMPARE(bytes.left(3), QByteArray("GVX"));
        GammaRamp back = sentinelRamp();
        QVERIFY(readRampFile(path("round.gvx"), back));
        QVERIFY(back == ramp);
    }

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
        GammaRamp ramp{};
        auto *channels = std::array{&ramp.red, &ramp.green, &ramp.blue}[std::size_t(channel)];
        (*channels)[std::size_t(index)] = 0x1234;
        QVERIFY(writeRampFile(path("layout.gvx"), ramp));
        QByteArray want(kRampFileSize, '\0');
        want.replace(0, 3, "GVX");
        want[offset] = '\x34';
        want[offset + 1] = '\x12';
        QCOMPARE(contents(path("layout.gvx")), want);
    }

    void replacesLongerFile()
    {
        QVERIFY(putFile(path("long.gvx"), QByteArray(5000, '\xFF')));
        QVERIFY(writeRampFile(path("long.gvx"), patternedRamp()));
        QCOMPARE(contents(path("long.gvx")), encoded(patternedRamp()));
    }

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
        const QString file = path(QStringLiteral("refused%1.gvx").arg(size));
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
        QTest::newRow("shrinks to half") << 770;
        QTest::newRow("loses the last byte") << kRampFileSize - 1;
    }

    void shortRead()
    {
        QFETCH(int, keep);
        GammaRamp ramp = sentinelRamp();
        // The parse alone applies the same rule: all bytes or nothing.
        const QByteArray bytes = encoded(patternedRamp());
        for (int size : {keep, kRampFileSize + 1})
            QVERIFY(!decodeRampFile(reinterpret_cast<const unsigned char *>(bytes.constData()), std::size_t(size), ramp));
        QVERIFY(ramp == sentinelRamp());

        const QString file = path(QStringLiteral("shrink%1.gvx").arg(keep));
        QVERIFY(putFile(file, bytes));
        {
            ShrinkOnOpen shrinker(file, keep);
            if (!shrinker.armed())
                QSKIP("fanotify permission events are not available here (they need CAP_SYS_ADMIN)");
            QVERIFY(!readRampFile(file, ramp));
        }
        QCOMPARE(QFileInfo(file).size(), qint64(keep));  // the shrink really happened after the size test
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
        const QString folder = path(fullFileSystem ? "full" : "limited");
        QVERIFY(QDir().mkpath(folder));
        std::optional<TinyTmpfs> tmpfs;
        if (fullFileSystem) {
            tmpfs.emplace(folder);
            if (!tmpfs->mounted())
                QSKIP("cannot mount a tmpfs here (needs root)");
        }
        const QString file = folder + "/good.gvx";
        QVERIFY(writeRampFile(file, patternedRamp()));
        const QByteArray good = contents(file);
        QCOMPARE(good.size(), kRampFileSize);

        GammaRamp other = patternedRamp();
        other.red.fill(7);
        {
            // The temporary file opens fine; its data cannot all be written.
            std::optional<FileSizeLimit> limit;
            if (!fullFileSystem) {
                limit.emplace(1000);
                QVERIFY(limit->active());
            }
            QVERIFY(!writeRampFile(file, other));
        }
        QCOMPARE(contents(file), good);
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"good.gvx"});
    }

    void unopenableTarget()
    {
        const QString file = path("no/such/folder/x.gvx");
        QVERIFY(!writeRampFile(file, patternedRamp()));
        QVERIFY(!QFileInfo::exists(file));
    }
};

QTEST_GUILESS_MAIN(RampFileTest)
#include "tst_rampfile.moc"
