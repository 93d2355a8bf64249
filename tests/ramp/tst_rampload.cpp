// Loading a ramp from whatever file the user names: a profile or a snapshot,
// with a reason a user can read whenever it fails, and the cache the lock
// uses so that an unchanged file is not read at every tick.

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "hangguard.h"
#include "syscallcount.h"
#include "profilebuilder.h"
#include "ramp/rampfile.h"
#include "ramp/rampload.h"

namespace fs = std::filesystem;

namespace {

GammaRamp rampOf(std::uint16_t base)
{
    GammaRamp ramp;
    for (std::size_t i = 0; i < 256; ++i) {
        ramp.red[i] = static_cast<std::uint16_t>(base + i);
        ramp.green[i] = static_cast<std::uint16_t>(base + 2 * i);
        ramp.blue[i] = static_cast<std::uint16_t>(base + 3 * i);
    }
    return ramp;
}

const GammaRamp kSentinel = rampOf(0xA5A5);

// A profile whose vcgt table is a straight line from 0 to full scale.
icctest::Bytes linearProfile()
{
    std::vector<std::uint32_t> entries;
    for (int c = 0; c < 3; ++c)
        for (std::uint32_t i = 0; i < 256; ++i)
            entries.push_back(i * 257);
    return icctest::buildProfile({icctest::Tag{"vcgt", icctest::vcgtTable(3, 256, 2, entries), {}, {}}});
}

timespec modifiedTime(const fs::path &file)
{
    struct stat info {};
    ::stat(file.c_str(), &info);
    return info.st_mtim;
}

// Whether `load` ran without a read system call of its own.
template <typename Load>
bool readsNothing(Load load)
{
    const long long before = readCallsOfThisProcess();
    load();
    return before >= 0 && readCallsOfThisProcess() == before + 1;
}

bool setModifiedTime(const fs::path &file, timespec when)
{
    const timespec times[2] = {when, when};
    return ::utimensat(AT_FDCWD, file.c_str(), times, 0) == 0;
}

// Rewrites a file's bytes in place: same inode, and (restored) same time.
bool overwriteInPlace(const fs::path &file, const GammaRamp &ramp)
{
    unsigned char bytes[kRampFileSize];
    encodeRampFile(ramp, bytes);
    const int fd = ::open(file.c_str(), O_WRONLY);
    if (fd < 0)
        return false;
    const bool written = ::pwrite(fd, bytes, sizeof bytes, 0) == kRampFileSize;
    return ::close(fd) == 0 && written;
}

}  // namespace

class RampLoadTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    fs::path path(const QString &name) const { return QFile::encodeName(dir_.filePath(name)).toStdString(); }

private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }

    void snapshotPaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("snapshot");
        QTest::newRow("lower case") << "/a/b.gvx" << true;
        QTest::newRow("upper case") << "B.GVX" << true;
        QTest::newRow("mixed case") << "b.GvX" << true;
        QTest::newRow("only the suffix") << ".gvx" << true;
        QTest::newRow("profile") << "b.icc" << false;
        QTest::newRow("suffix not at the end") << "b.gvx.icc" << false;
        QTest::newRow("no dot") << "bgvx" << false;
        QTest::newRow("in a .gvx folder") << "x.gvx/b.icm" << false;
        QTest::newRow("empty") << "" << false;
    }

    void snapshotPaths()
    {
        QFETCH(QString, path);
        QFETCH(bool, snapshot);
        QCOMPARE(isSnapshotPath(path.toStdString()), snapshot);
    }

    // Every way a file can fail, with the words the user sees after the path.
    void reasons_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("reason");
        const QString notRegular = "cannot read: not a regular file";
        QTest::newRow("profile") << "profile" << "good.icc" << 1 << "";
        QTest::newRow("snapshot") << "snapshot" << "good.gvx" << 1 << "";
        QTest::newRow("snapshot, upper-case suffix") << "snapshot" << "GOOD.GVX" << 1 << "";
        QTest::newRow("missing profile") << "missing" << "none.icc" << -1 << "cannot read: No such file or directory";
        QTest::newRow("missing snapshot") << "missing" << "none.gvx" << -1 << "cannot read: No such file or directory";
        QTest::newRow("folder") << "folder" << "dir.icc" << -1 << "cannot read: is a folder";
        QTest::newRow("folder named as a snapshot") << "folder" << "dir.gvx" << -1 << "cannot read: is a folder";
        QTest::newRow("named pipe as a profile") << "fifo" << "pipe.icc" << -1 << notRegular;
        QTest::newRow("named pipe as a snapshot") << "fifo" << "pipe.gvx" << -1 << notRegular;
        QTest::newRow("/dev/urandom") << "device" << "/dev/urandom" << -1 << notRegular;
        QTest::newRow("/dev/zero") << "device" << "/dev/zero" << -1 << notRegular;
        QTest::newRow("snapshot one byte short") << "short" << "short.gvx" << 0
                                                 << "not a ramp snapshot (1538 bytes, a snapshot has 1539)";
        QTest::newRow("empty snapshot") << "empty" << "empty.gvx" << 0
                                        << "not a ramp snapshot (0 bytes, a snapshot has 1539)";
        QTest::newRow("profile without a gamma table") << "nogamma" << "plain.icc" << 0
                                                       << "no usable gamma table (no vcgt or mLUT tag)";
        // A snapshot is also known by its content (1539 bytes starting "GVX",
        // which no profile can be), so one saved without its suffix, or under
        // another, still loads; without the mark the name alone decides.
        QTest::newRow("snapshot named without a suffix") << "snapshot" << "monitor 0" << 1 << "";
        QTest::newRow("snapshot bytes named as a profile") << "snapshot" << "snap.icc" << 1 << "";
        QTest::newRow("snapshot without its mark, named as one") << "unmarked" << "unmarked.gvx" << 1 << "";
        QTest::newRow("snapshot without its mark, no suffix") << "unmarked" << "monitor 1" << 0
                                                              << "no usable gamma table (the tag table is cut short)";
        QTest::newRow("marked, one byte too long, no suffix") << "long" << "monitor 2" << 0
                                                              << "no usable gamma table (the tag table is cut short)";
        QTest::newRow("unreadable") << "unreadable" << "locked.icc" << -1 << "cannot read: Permission denied";
    }

    void reasons()
    {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QFETCH(int, result);
        QFETCH(QString, reason);
        const fs::path file = kind == "device" ? fs::path(name.toStdString()) : path(name);
        GammaRamp expected = kSentinel;
        if (kind == "profile") {
            icctest::writeFile(file.string(), linearProfile());
            expected = identityRamp();
        } else if (kind == "snapshot") {
            expected = rampOf(1000);
            QVERIFY(writeRampFile(file, expected));
        } else if (kind == "unmarked" || kind == "long") {
            expected = rampOf(1000);
            unsigned char bytes[kRampFileSize];
            encodeRampFile(expected, bytes);
            icctest::Bytes content(bytes, bytes + kRampFileSize);
            if (kind == "unmarked")
                std::memcpy(content.data(), "gvx", 3);
            else
                content.push_back(0);
            icctest::writeFile(file.string(), content);
        } else if (kind == "folder") {
            QVERIFY(fs::create_directory(file));
        } else if (kind == "fifo") {
            QCOMPARE(::mkfifo(file.c_str(), 0600), 0);
        } else if (kind == "short" || kind == "empty") {
            icctest::writeFile(file.string(), icctest::Bytes(kind == "short" ? kRampFileSize - 1 : 0, 'x'));
        } else if (kind == "nogamma") {
            icctest::writeFile(file.string(), icctest::buildProfile({icctest::Tag{"desc", icctest::Bytes(24, 0), {}, {}}}));
        } else if (kind == "unreadable") {
            if (::geteuid() == 0)
                QSKIP("root reads any file");
            icctest::writeFile(file.string(), linearProfile());
            QCOMPARE(::chmod(file.c_str(), 0), 0);
        }

        if (result != 1)
            expected = kSentinel;  // nothing is written on a failure

        HangGuard guard(10, "loadRampFromFile blocked on a file that is not regular");
        GammaRamp ramp = kSentinel;
        std::string why = "untouched";
        QCOMPARE(loadRampFromFile(file, ramp, &why), result);
        QVERIFY(ramp == expected);
        if (result != 1)
            QCOMPARE(QString::fromStdString(why), reason);
        // The cache gives the same answer the first time.
        CachedRampFile cache;
        GammaRamp cached = kSentinel;
        std::string cachedWhy;
        QCOMPARE(cache.load(file, cached, &cachedWhy), result);
        QVERIFY(cached == expected);
        if (result != 1)
            QCOMPARE(QString::fromStdString(cachedWhy), reason);
    }

    // A file whose identity is unchanged is not read again: the process's
    // own count of bytes read stays where it was, for a good and for a
    // broken file alike. Bytes rewritten in place with the modification time
    // put back are still seen (the status-change time moved), and a cleared
    // cache reads again.
    void cacheKeepsUnchangedFile_data()
    {
        QTest::addColumn<bool>("brokenFirst");
        QTest::newRow("good snapshot kept") << false;
        QTest::newRow("broken snapshot kept") << true;
    }

    void cacheKeepsUnchangedFile()
    {
        QFETCH(bool, brokenFirst);
        const fs::path file = path(brokenFirst ? "broken.gvx" : "kept.gvx");
        const GammaRamp first = rampOf(100), second = rampOf(200);
        QVERIFY(writeRampFile(file, first));
        if (brokenFirst)
            fs::resize_file(file, kRampFileSize + 1);
        const timespec when = modifiedTime(file);

        CachedRampFile cache;
        GammaRamp ramp = kSentinel;
        std::string reason;
        const int firstResult = cache.load(file, ramp, &reason);
        QCOMPARE(firstResult, brokenFirst ? 0 : 1);
        QVERIFY(ramp == (brokenFirst ? kSentinel : first));
        const std::string firstReason = reason;

        ramp = kSentinel;
        reason.clear();
        int again = -2;
        QVERIFY(readsNothing([&] { again = cache.load(file, ramp, &reason); }));
        QCOMPARE(again, firstResult);
        QVERIFY(ramp == (brokenFirst ? kSentinel : first));
        if (brokenFirst)
            QCOMPARE(reason, firstReason);

        // Rewritten in place, its time put back: read again all the same.
        QVERIFY(overwriteInPlace(file, second));
        if (brokenFirst)
            QVERIFY(::truncate(file.c_str(), kRampFileSize) == 0);
        QVERIFY(setModifiedTime(file, when));
        QCOMPARE(cache.load(file, ramp), 1);
        QVERIFY(ramp == second);

        // Forgotten: read again even though nothing changed.
        QVERIFY(readsNothing([&] { cache.load(file, ramp); }));
        cache.clear();
        QVERIFY(!readsNothing([&] { QCOMPARE(cache.load(file, ramp), 1); }));
        QVERIFY(ramp == second);

        // Only the permissions changed (a file made unreadable for its user
        // keeps its bytes and times): looked at again, not served from before.
        QVERIFY(::chmod(file.c_str(), 0600) == 0);
        QVERIFY(!readsNothing([&] { cache.load(file, ramp); }));
    }

    // A file replaced by another of the same size and time (a new inode) is a
    // new file; so is another path.
    void cacheSeesReplacement()
    {
        const fs::path file = path("replaced.gvx"), other = path("other.gvx"), next = path("next.tmp");
        QVERIFY(writeRampFile(file, rampOf(1)));
        QVERIFY(writeRampFile(other, rampOf(3)));
        CachedRampFile cache;
        GammaRamp ramp;
        QCOMPARE(cache.load(file, ramp), 1);
        QVERIFY(ramp == rampOf(1));

        const timespec when = modifiedTime(file);
        QVERIFY(writeRampFile(next, rampOf(2)));
        QVERIFY(setModifiedTime(next, when));
        fs::rename(next, file);
        QCOMPARE(cache.load(file, ramp), 1);
        QVERIFY(ramp == rampOf(2));

        QCOMPARE(cache.load(other, ramp), 1);
        QVERIFY(ramp == rampOf(3));
    }

    // A path that cannot be looked at is -1 at once, and nothing good from
    // before is kept for it: the file coming back is read again.
    void cacheMissingFile()
    {
        const fs::path file = path("comes-and-goes.gvx");
        CachedRampFile cache;
        GammaRamp ramp = kSentinel;
        std::string reason;
        QCOMPARE(cache.load(file, ramp, &reason), -1);
        QCOMPARE(reason, std::string("cannot read: No such file or directory"));
        QVERIFY(ramp == kSentinel);

        QVERIFY(writeRampFile(file, rampOf(7)));
        QCOMPARE(cache.load(file, ramp, &reason), 1);
        QVERIFY(ramp == rampOf(7));

        const timespec when = modifiedTime(file);
        fs::remove(file);
        ramp = kSentinel;
        QCOMPARE(cache.load(file, ramp, &reason), -1);
        QCOMPARE(reason, std::string("cannot read: No such file or directory"));
        QVERIFY(ramp == kSentinel);

        // Back with other bytes but the old size and time: read, not the old ramp.
        QVERIFY(writeRampFile(file, rampOf(8)));
        QVERIFY(setModifiedTime(file, when));
        QCOMPARE(cache.load(file, ramp), 1);
        QVERIFY(ramp == rampOf(8));
    }
};

QTEST_GUILESS_MAIN(RampLoadTest)
#include "tst_rampload.moc"
