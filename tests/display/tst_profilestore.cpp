// The profile store that desktops read assigned profiles from: the profiles
// Gamvex generates (checked with LittleCMS as an outside reader, and with
// Gamvex's own reader, which must give the ramp back exactly), which source
// is assigned as it is and which becomes a generated profile, and where
// files land.

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <lcms2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "base/md5.h"
#include "display/profilestore.h"
#include "base/userfolders.h"
#include "profilebuilder.h"
#include "ramp/profilegamma.h"
#include "ramp/rampfile.h"
#include "scopedenv.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Builds small ICC profiles, ramp files and ramps in memory, passes them to the profile store
// inside a temporary data folder, and compares the bytes and files that come out. Every test
// function and data row gets a new folder from init(), so no row sees files left by another. The
// builders above the class turn one GammaRamp into different kinds of source, and two readers,
// loadProfileGammaTable and LittleCMS, turn results back into ramps and text. The metatype
// declared here lets a GammaRamp be a column of a data table, which generatedProfile() fetches.
Q_DECLARE_METATYPE(GammaRamp)

namespace {

// Lets a unique_ptr own a LittleCMS profile handle, which is a plain void pointer. A unique_ptr
// does not call its deleter for null, so a failed open closes nothing.
struct ProfileCloser {
    void operator()(void *profile) const { cmsCloseProfile(profile); }
};
using ProfileHandle = std::unique_ptr<void, ProfileCloser>;

struct TransformDeleter {
    void operator()(void *transform) const { cmsDeleteTransform(transform); }
};

// Calls value for red, green and blue at one index before moving to the next. The order matters to
// a callback with state, such as the random one: the first three draws are entry 0 of the three
// channels.
GammaRamp rampFrom(const std::function<std::uint16_t(int channel, int i)> &value)
{
    GammaRamp ramp;
    for (int i = 0; i < 256; ++i) {
        ramp.red[std::size_t(i)] = value(0, i);
        ramp.green[std::size_t(i)] = value(1, i);
        ramp.blue[std::size_t(i)] = value(2, i);
    }
    return ramp;
}

// A fixed seed gives the same ramp on each run with the same standard library, so a failing row
// can be repeated. The callback ignores channel and index and just draws the next number.
GammaRamp randomRamp(unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> any(0, 65535);
    return rampFrom([&](int, int) { return static_cast<std::uint16_t>(any(random)); });
}

// Asks for 256 entries per channel, the size of the ramp, so the table can be compared entry by
// entry. The return value goes to result only when the caller wants it; generatedProfile() expects
// 1 there.
GammaRamp readByGamvex(const Bytes &bytes, int *result = nullptr)
{
    GammaRamp ramp;
    const int read = loadProfileGammaTable(bytes.data(), bytes.size(), ramp.red.data(),
                                           ramp.green.data(), ramp.blue.data(), 256);
    if (result)
        *result = read;
    return ramp;
}

// A file that cannot be opened gives empty bytes instead of an error, so callers notice it through
// the comparison that follows.
Bytes readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path &path, const Bytes &bytes)
{
    icctest::writeFile(path.string(), bytes);
}

// Puts the channels one after another, not interleaved: entries 0 to 255 are red, 256 to 511 green
// and 512 to 767 blue. The values are widened to 32 bits because the tag builders take them so.
std::vector<std::uint32_t> channelValues(const GammaRamp &ramp)
{
    std::vector<std::uint32_t> all;
    for (const auto *channel : {&ramp.red, &ramp.green, &ramp.blue})
        all.insert(all.end(), channel->begin(), channel->end());
    return all;
}

// A profile whose vcgt holds the ramp in full: 3 channels of 256 entries, 2 bytes each, so no
// precision is lost. The desc tag is just 12 zero bytes, so these profiles carry no usable
// description.
Bytes vcgtProfile(const GammaRamp &ramp)
{
    return icctest::buildProfile({{"desc", Bytes(12, 0), {}, {}},
                                  {"vcgt", icctest::vcgtTable(3, 256, 2, channelValues(ramp)), {}, {}}});
}

std::vector<std::uint32_t> curveOf(const std::array<std::uint16_t, 256> &channel)
{
    return {channel.begin(), channel.end()};
}

// Stores the ramp in an mLUT tag and, on request, the same ramp in a vcgt as well. With both tags
// equal, decisions() can show that the mLUT alone makes the store generate a profile, even though
// the vcgt matches.
Bytes mlutProfile(const GammaRamp &ramp, bool withVcgt)
{
    std::vector<icctest::Tag> tags{{"mLUT", icctest::mlut(curveOf(ramp.red), curveOf(ramp.green),
                                                          curveOf(ramp.blue)), {}, {}}};
    if (withVcgt)
        tags.push_back({"vcgt", icctest::vcgtTable(3, 256, 2, channelValues(ramp)), {}, {}});
    return icctest::buildProfile(tags);
}

// Returns the description as UTF-8, to be compared with the text given to makeVcgtProfile().
// LittleCMS hands it out as wide characters, and a length of 0 means there was none to read, which
// becomes an empty string.
std::string lcmsDescription(void *profile)
{
    wchar_t text[512] = {};
    const cmsUInt32Number length =
        cmsGetProfileInfo(profile, cmsInfoDescription, "en", "US", text, 512);
    if (length == 0)
        return {};
    std::wstring wide(text);
    std::string utf8;
    // Encodes each wide character as one code point, which fits platforms with a 32-bit wchar_t
    // such as Linux. For example É, U+00C9, takes the two-byte branch: 0xC0 | 3 and 0x80 | 9 give
    // C3 89. The check mark U+2713 takes the three-byte branch and gives E2 9C 93.
    for (wchar_t c : wide) {
        const auto code = static_cast<char32_t>(c);
        if (code < 0x80) {
            utf8.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            utf8.push_back(static_cast<char>(0xC0 | (code >> 6)));
            utf8.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            utf8.push_back(static_cast<char>(0xE0 | (code >> 12)));
            utf8.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            utf8.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            utf8.push_back(static_cast<char>(0xF0 | (code >> 18)));
            utf8.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            utf8.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            utf8.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return utf8;
}

// Sorted, because a directory is listed in no particular order and callers compare whole lists. A
// folder that cannot be opened counts as empty, since ec takes the error.
std::vector<fs::path> filesIn(const fs::path &folder)
{
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(folder, ec))
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// The ramp most tests store. Each channel has its own slope, 250, 245 and 240 per step, so swapped
// channels would show. All start at 300 and end at 64050, 62775 and 61500 for red, green and blue.
const GammaRamp kCalibration = rampFrom([](int channel, int i) {
    return static_cast<std::uint16_t>(std::min(65535, i * (250 - 5 * channel) + 300));
});

}  // namespace

class ProfileStoreTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    // Held by pointer so that init() can set the variable for one test and cleanup() can end that
    // before the folder it names is removed.
    std::unique_ptr<ScopedEnv> dataHome_;

    // Usable only between init() and cleanup(), while dir_ is set. The path goes through the file
    // name encoding, so it has the same bytes that Qt uses for the folder.
    fs::path root() const { return QFile::encodeName(dir_->path()).toStdString(); }
    // Where the store must be while XDG_DATA_HOME is the folder "data" set by init(). Neither
    // folder exists at first: a test makes them itself or leaves that to storeProfile().
    fs::path store() const { return root() / "data" / "icc"; }

private slots:
    // Qt Test runs this before every test function and every data row. Only the temporary folder
    // is made here, not "data" inside it, because storeFolder() checks the mode of the folders
    // that the store creates.
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        dataHome_ = std::make_unique<ScopedEnv>("XDG_DATA_HOME", QFile::encodeName(dir_->filePath("data")));
    }
    void cleanup()
    {
        dataHome_.reset();
        if (dir_) {
            // A test may leave a folder without write permission behind.
            std::error_code ec;
            // Without write permission on a folder its entries cannot be deleted, so the temporary
            // folder would stay behind. The iterator yields a folder before stepping into it, so
            // the permissions are in place by the time its contents are listed. Errors go to ec,
            // as cleaning up must not end the run.
            for (const auto &entry : fs::recursive_directory_iterator(root(), ec))
                if (entry.is_directory(ec))
                    fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
        dir_.reset();
    }

    void generatedProfile_data()
    {
        QTest::addColumn<GammaRamp>("ramp");
        QTest::addColumn<QString>("description");
        QTest::newRow("identity") << identityRamp() << "Gamvex: ramp";
        QTest::newRow("all black") << GammaRamp{} << "Gamvex: black.gvx";
        QTest::newRow("all full scale") << rampFrom([](int, int) { return std::uint16_t(65535); })
                                        << "Gamvex: full";
        QTest::newRow("channels apart") << kCalibration << "Gamvex: Écran du salon ✓.icc";
        // Runs from 65535 at entry 0 down to 0 at entry 255, so a writer or reader that expects
        // rising curves would fail here.
        QTest::newRow("falling") << rampFrom([](int, int i) { return std::uint16_t((255 - i) * 257); })
                                 << "Gamvex: falling";
        // Wraps around at 65536, which makes steep drops inside each channel: red is 61485 at
        // entry 15 and 48 at entry 16, since 16 * 4099 = 65584. Smoothing or sorting of the table
        // would change it.
        QTest::newRow("sawtooth") << rampFrom([](int c, int i) {
            return std::uint16_t(((i * 4099 + c * 977) % 65536));
        }) << "Gamvex: saw";
        // The low byte is 1, 2 or 3 by channel and never equals the pattern of an 8-bit value
        // times 257 throughout, so a table cut down to 8 bits would not come back equal. The
        // highest value is 255 * 256 + 3 = 65283.
        QTest::newRow("odd values") << rampFrom([](int c, int i) { return std::uint16_t(i * 256 + 1 + c); })
                                    << "Gamvex: odd";
        for (unsigned seed : {1u, 2u, 3u})
            QTest::newRow(qPrintable(QString("random %1").arg(seed))) << randomRamp(seed) << "Gamvex: random";
    }

    // The vcgt comes back exactly, through Gamvex's reader and through
    // LittleCMS; the profile is a v4 display profile that LittleCMS opens,
    // carries the description, converts like sRGB, and is the same bytes
    // each time (its name in the store depends on it) with a valid ID.
    void generatedProfile()
    {
        QFETCH(GammaRamp, ramp);
        QFETCH(QString, description);
        const std::string text = description.toStdString();
        const Bytes bytes = makeVcgtProfile(ramp, text);
        QVERIFY(!bytes.empty());
        QCOMPARE(makeVcgtProfile(ramp, text), bytes);

        // Starts at 0 so that the 1 checked below can only come from the reader.
        int result = 0;
        QCOMPARE(readByGamvex(bytes, &result), ramp);
        QCOMPARE(result, 1);

        const ProfileHandle profile(cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size())));
        QVERIFY(profile);
        QCOMPARE(cmsGetDeviceClass(profile.get()), cmsSigDisplayClass);
        QCOMPARE(cmsGetColorSpace(profile.get()), cmsSigRgbData);
        QVERIFY(cmsGetProfileVersion(profile.get()) >= 4.0);
        QVERIFY(cmsIsMatrixShaper(profile.get()));
        QCOMPARE(lcmsDescription(profile.get()), text);
        // The three curves belong to the profile, so they are not freed here and may be used only
        // while the profile is open.
        auto *vcgt = static_cast<cmsToneCurve **>(cmsReadTag(profile.get(), cmsSigVcgtTag));
        QVERIFY(vcgt);
        for (int c = 0; c < 3; ++c) {
            const auto &channel = c == 0 ? ramp.red : c == 1 ? ramp.green : ramp.blue;
            // The 16-bit input i * 257 spreads 256 entries over 0 to 65535 and falls exactly on
            // entry i: 0 gives the first, 65535 the last. No interpolation comes in between, so
            // the values can be compared without a tolerance.
            for (int i = 0; i < 256; ++i)
                QCOMPARE(cmsEvalToneCurve16(vcgt[c], std::uint16_t(i * 257)), channel[std::size_t(i)]);
        }

        // The profile ID: MD5 of the bytes with flags, intent and ID zeroed.
        Bytes forId = bytes;
        // The header holds the flags at byte 44, the rendering intent at 64 and the 16-byte ID at
        // 84. The work is done on a copy, because the ID in the untouched bytes is what the digest
        // is compared with.
        std::memset(forId.data() + 44, 0, 4);
        std::memset(forId.data() + 64, 0, 4);
        std::memset(forId.data() + 84, 0, 16);
        const auto id = md5Digest(forId.data(), forId.size());
        QVERIFY(std::equal(id.begin(), id.end(), bytes.begin() + 84));

        // sRGB in, sRGB out, within a step of 8 bits.
        const ProfileHandle srgb(cmsCreate_sRGBProfile());
        // Goes from sRGB into the generated profile. If its colour tags describe sRGB, each colour
        // comes out as it went in, up to rounding; the vcgt takes no part in such a conversion.
        std::unique_ptr<void, TransformDeleter> transform(cmsCreateTransform(
            srgb.get(), TYPE_RGB_8, profile.get(), TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0));
        QVERIFY(transform);
        const std::uint8_t colours[][3] = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 255, 0},
                                           {0, 0, 255}, {128, 64, 200}, {10, 20, 30}};
        for (const auto &colour : colours) {
            std::uint8_t out[3];
            cmsDoTransform(transform.get(), colour, out, 1);
            for (int k = 0; k < 3; ++k)
                QVERIFY2(std::abs(int(out[k]) - int(colour[k])) <= 1,
                         qPrintable(QString("%1 became %2").arg(colour[k]).arg(out[k])));
        }
    }

    // Which source is assigned as it is and which becomes a generated
    // profile, where the file lands and what it holds.
    void decisions_data()
    {
        // The source word selects the branch in decisions() that writes the file. The description
        // is checked only for generated rows: it is "Gamvex: " and the file name, or "Gamvex:
        // ramp" when there is no file.
        QTest::addColumn<QString>("source");  // what the test writes
        QTest::addColumn<bool>("generated");
        QTest::addColumn<QString>("description");  // of a generated profile
        QTest::newRow("vcgt profile") << "vcgt" << false << "";
        QTest::newRow("vcgt profile already in the store") << "vcgt in store" << false << "";
        QTest::newRow("real calibration profile") << "real" << false << "";
        QTest::newRow("mLUT profile") << "mlut" << true << "Gamvex: table.icc";
        QTest::newRow("mLUT and vcgt") << "mlut+vcgt" << true << "Gamvex: table.icc";
        QTest::newRow("mLUT profile in the store") << "mlut in store" << true << "Gamvex: table.icc";
        QTest::newRow("vcgt not the ramp") << "other vcgt" << true << "Gamvex: table.icc";
        QTest::newRow("snapshot") << "gvx" << true << "Gamvex: night.gvx";
        QTest::newRow("snapshot without suffix") << "gvx unnamed" << true << "Gamvex: night";
        QTest::newRow("ramp alone") << "ramp" << true << "Gamvex: ramp";
    }

    void decisions()
    {
        QFETCH(QString, source);
        QFETCH(bool, generated);
        QFETCH(QString, description);

        // Each branch uses this ramp except "real", which replaces it with the one read from the
        // fixture. The ramp passed to storeProfile() is what the stored profile must hold,
        // whatever the file contains.
        GammaRamp ramp = kCalibration;
        fs::path file;
        Bytes written;
        const fs::path elsewhere = root() / "profiles";
        fs::create_directories(elsewhere);
        fs::create_directories(store());
        if (source == "vcgt" || source == "vcgt in store") {
            file = (source == "vcgt" ? elsewhere : store()) / "My Monitor.icc";
            written = vcgtProfile(ramp);
        } else if (source == "real") {
            file = elsewhere / "matebook.icm";
            fs::copy_file(GAMVEX_TESTDATA_FIXTURES "/table16_matebook_xpro.icm", file);
            written = readFile(file);
            // The ramp has to be the profile's own, or the store would see a mismatch and generate
            // a profile, as in the "other vcgt" row.
            ramp = readByGamvex(written);
        } else if (source.startsWith("mlut")) {
            file = (source == "mlut in store" ? store() : elsewhere) / "table.icc";
            written = mlutProfile(ramp, source == "mlut+vcgt");
        } else if (source == "other vcgt") {
            file = elsewhere / "table.icc";
            // The file holds the identity ramp while kCalibration is the ramp asked for. Assigning
            // the file as it is would show the wrong curve, so a generated profile is expected.
            written = vcgtProfile(identityRamp());
        } else if (source.startsWith("gvx")) {
            file = elsewhere / (source == "gvx" ? "night.gvx" : "night");
            unsigned char image[kRampFileSize];
            encodeRampFile(ramp, image);
            written.assign(std::begin(image), std::end(image));
        }
        // For the "ramp" row file stays empty, so nothing is written and storeProfile() gets the
        // ramp with no source path.
        if (!file.empty())
            writeFile(file, written);

        std::string why;
        const StoredProfile stored = storeProfile({file, ramp}, &why);
        QVERIFY2(!stored.path.empty(), why.c_str());
        QCOMPARE(stored.generated, generated);
        QCOMPARE(readFile(stored.path), stored.bytes);
        QCOMPARE(stored.md5, md5Hex(stored.bytes.data(), stored.bytes.size()));
        QCOMPARE(readByGamvex(stored.bytes), ramp);
        // A profile that already lies in the store is used in place under its own name, with no
        // second copy beside it. It returns here because the name check below holds only for files
        // the store wrote itself.
        if (source == "vcgt in store") {
            QCOMPARE(stored.path, file);
            QCOMPARE(filesIn(store()), std::vector<fs::path>{file});
            return;
        }
        // The name comes from the content, for copied and generated profiles alike. A source in
        // the store that needs a generated profile, as in "mlut in store", therefore ends up
        // beside the new file and not replaced by it.
        QCOMPARE(stored.path, store() / ("gamvex-" + stored.md5 + ".icc"));
        if (!generated) {
            // A profile taken as it is gets copied byte for byte, with no tag rewritten.
            QCOMPARE(stored.bytes, written);
        } else {
            const ProfileHandle profile(
                cmsOpenProfileFromMem(stored.bytes.data(), cmsUInt32Number(stored.bytes.size())));
            QVERIFY(profile);
            QCOMPARE(QString::fromStdString(lcmsDescription(profile.get())), description);
        }
        // The source itself is never touched.
        if (!file.empty())
            QCOMPARE(readFile(file), written);
    }

    // The same content twice is one file, not written again; a damaged file
    // under that name is written over; another ramp is another file.
    void sameContentSameFile()
    {
        std::string why;
        const StoredProfile first = storeProfile({{}, kCalibration}, &why);
        QVERIFY2(!first.path.empty(), why.c_str());
        struct stat before {};
        QCOMPARE(::stat(first.path.c_str(), &before), 0);

        const StoredProfile again = storeProfile({{}, kCalibration}, &why);
        QCOMPARE(again.path, first.path);
        struct stat after {};
        QCOMPARE(::stat(again.path.c_str(), &after), 0);
        // The two checks cover two ways of writing again: replacing the file by a rename would
        // give another inode, and writing into it would change the modification time.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        QCOMPARE(filesIn(store()).size(), std::size_t(1));

        Bytes damaged = first.bytes;
        // Flips one byte and keeps the length, so comparing only the name or the size would miss
        // the damage. The store has to look at the content to put it right.
        damaged[300] ^= 0xFF;
        writeFile(first.path, damaged);
        QCOMPARE(storeProfile({{}, kCalibration}, &why).path, first.path);
        QCOMPARE(readFile(first.path), first.bytes);

        const StoredProfile other = storeProfile({{}, identityRamp()}, &why);
        QVERIFY(other.path != first.path);
        // Two files in all also shows that the repair above left nothing extra in the folder.
        QCOMPARE(filesIn(store()).size(), std::size_t(2));
    }

    // Every failure gives a reason naming what failed, and no path.
    void failures_data()
    {
        // The rows fall into two groups. In the first three the store cannot be used and no source
        // is given; in the last three the store is fine and the source cannot be read. The markers
        // %STORE% and %SOURCE% are filled in by failures(), as the temporary folder is known only
        // at run time.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("sourceFailed");
        QTest::newRow("store not writable")
            << "unwritable" << "cannot write the profile into %STORE%: Permission denied" << false;
        QTest::newRow("data folder not writable")
            << "parent unwritable" << "cannot make the folder %STORE%: Permission denied" << false;
        QTest::newRow("store is a file") << "file" << "cannot use %STORE%: it is not a folder" << false;
        QTest::newRow("source missing") << "missing" << "cannot read %SOURCE%: No such file or directory" << true;
        QTest::newRow("source unreadable") << "unreadable" << "cannot read %SOURCE%: Permission denied" << true;
        QTest::newRow("source a folder") << "folder" << "cannot read %SOURCE%: is a folder" << true;
    }

    void failures()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QFETCH(bool, sourceFailed);
        // Root may read and write regardless of the mode bits. The word "able" matches
        // "unwritable", "parent unwritable" and "unreadable"; the kinds "file", "missing" and
        // "folder" do not depend on permissions and run for root too.
        if (::geteuid() == 0 && kind.contains("able"))
            QSKIP("permissions do not hold for root");
        fs::path source;
        const fs::path data = root() / "data";
        if (kind == "unwritable") {
            fs::create_directories(store());
            // Replaces the mode, so the owner can still list and enter the folder but not create
            // files in it.
            fs::permissions(store(), fs::perms::owner_read | fs::perms::owner_exec);
        } else if (kind == "parent unwritable") {
            fs::create_directories(data);
            // The store folder itself does not exist yet, so the failure comes one step earlier,
            // when it is to be created inside "data".
            fs::permissions(data, fs::perms::owner_read | fs::perms::owner_exec);
        } else if (kind == "file") {
            fs::create_directories(data);
            // Puts a regular file of three bytes at the very path where the store folder belongs.
            writeFile(store(), {1, 2, 3});
        } else if (kind == "missing") {
            source = root() / "gone.icc";
        } else if (kind == "unreadable") {
            source = root() / "locked.icc";
            writeFile(source, vcgtProfile(kCalibration));
            // Locked only after the content is written. The profile in it would be accepted, so
            // the permission is the only reason to fail.
            fs::permissions(source, fs::perms::none);
        } else if (kind == "folder") {
            source = root() / "folder.icc";
            fs::create_directories(source);
        }
        std::string why;
        const StoredProfile stored = storeProfile({source, kCalibration}, &why);
        QVERIFY(stored.path.empty());
        // Tells a caller which side failed without looking at the text: the source file or the
        // writing of the profile.
        QCOMPARE(stored.failure, sourceFailed ? StoreFailure::SourceUnreadable : StoreFailure::NotWritten);
        reason.replace("%STORE%", QString::fromStdString(store().string()));
        reason.replace("%SOURCE%", QString::fromStdString(source.string()));
        QCOMPARE(QString::fromStdString(why), reason);
    }

    // XDG_DATA_HOME when it is absolute, else the home folder's
    // .local/share; new folders are the user's alone.
    void storeFolder()
    {
        QCOMPARE(profileStoreFolder(), store());
        std::string why;
        const StoredProfile stored = storeProfile({{}, kCalibration}, &why);
        QCOMPARE(stored.path.parent_path(), store());
        for (const fs::path &folder : {root() / "data", store()}) {
            struct stat status {};
            QCOMPARE(::stat(folder.c_str(), &status), 0);
            // Masks off the file type and keeps the permission, set-ID and sticky bits, so the
            // mode must be exactly 0700. Both folders are checked because storeProfile() had to
            // create both.
            QCOMPARE(status.st_mode & 07777, mode_t(0700));
        }

        // Gives the fallback a home inside the temporary folder, so the test does not write into
        // the real one.
        const ScopedEnv home("HOME", QFile::encodeName(dir_->filePath("home")));
        // A relative path, an empty value and a null one must all lead to the home folder. Storing
        // as well as asking for the folder shows that the two agree.
        for (const QByteArray &dataHome : {QByteArray("relative/data"), QByteArray(""), QByteArray()}) {
            const ScopedEnv relative("XDG_DATA_HOME", dataHome);
            const fs::path expected = root() / "home" / ".local" / "share" / "icc";
            QCOMPARE(profileStoreFolder(), expected);
            QCOMPARE(storeProfile({{}, kCalibration}, &why).path.parent_path(), expected);
        }
    }

    // Only Gamvex's own files of the store go.
    void forget()
    {
        std::string why;
        const StoredProfile stored = storeProfile({{}, kCalibration}, &why);
        QVERIFY(!stored.path.empty());
        const fs::path users = store() / "My Monitor.icc";
        // Has the right prefix and suffix but four digits in place of the 32 of an MD5.
        const fs::path lookalike = store() / "gamvex-1234.icc";
        const std::string upperMd5 = QByteArray::fromStdString(stored.md5).toUpper().toStdString();
        // Differs from the stored file only in the case of the hex digits, so the name must match
        // exactly as the store writes it.
        const fs::path upperCase = store() / ("gamvex-" + upperMd5 + ".icc");
        // The name has the full pattern, but the file lies outside the store folder.
        const fs::path elsewhere = root() / "gamvex-0123456789abcdef0123456789abcdef.icc";
        // The full pattern again and inside the store, but created below as a folder, which must
        // not be removed.
        const fs::path folder = store() / "gamvex-fedcba9876543210fedcba9876543210.icc";
        // All get the bytes of the real stored profile, so the content cannot be what decides;
        // only the name, the place and the kind of entry are left.
        for (const fs::path &file : {users, lookalike, upperCase, elsewhere})
            writeFile(file, stored.bytes);
        fs::create_directories(folder);

        for (const fs::path &kept : {users, lookalike, upperCase, elsewhere, folder})
            QVERIFY2(!forgetStoredProfile(kept), kept.c_str());
        QVERIFY(forgetStoredProfile(stored.path));
        QVERIFY(!fs::exists(stored.path));
        // A second call finds no file and returns false, so true means that something was really
        // removed.
        QVERIFY(!forgetStoredProfile(stored.path));
        for (const fs::path &kept : {users, lookalike, upperCase, elsewhere, folder})
            QVERIFY(fs::exists(kept));
    }
};

// Runs the tests with a core application and no GUI, so no display is needed.
QTEST_GUILESS_MAIN(ProfileStoreTest)
#include "tst_profilestore.moc"
