#include "display/profilestore.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include <lcms2.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/md5.h"
#include "base/userfolders.h"
#include "base/systemerror.h"
#include "base/atomicfile.h"
#include "ramp/profilegamma.h"
#include "ramp/profilesize.h"
#include "ramp/rampfile.h"
#include "ramp/rampload.h"
#include "base/regularfile.h"
#include "base/text.h"

namespace {

constexpr std::size_t kHeaderSize = 128;
constexpr std::uint32_t kTagVcgt = 0x76636774;  // 'vcgt'
constexpr std::uint32_t kTagMlut = 0x6D4C5554;  // 'mLUT'

struct ProfileCloser {
    void operator()(void *profile) const { cmsCloseProfile(profile); }
};
using ProfileHandle = std::unique_ptr<void, ProfileCloser>;

struct ToneCurveFreer {
    void operator()(cmsToneCurve *curve) const { cmsFreeToneCurve(curve); }
};
using ToneCurveHandle = std::unique_ptr<cmsToneCurve, ToneCurveFreer>;

struct MluFreer {
    void operator()(cmsMLU *mlu) const { cmsMLUfree(mlu); }
};
using MluHandle = std::unique_ptr<cmsMLU, MluFreer>;

std::uint32_t readU32(const std::uint8_t *at)
{
    return std::uint32_t(at[0]) << 24 | std::uint32_t(at[1]) << 16 | std::uint32_t(at[2]) << 8 |
           std::uint32_t(at[3]);
}

void writeU16(std::uint8_t *at, unsigned value)
{
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

// UTF-8 as the wide characters LittleCMS takes; a broken sequence (a file
// name is only bytes) becomes U+FFFD rather than cutting the text short.
std::wstring wideFromUtf8(const std::string &text)
{
    std::wstring wide;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int extra = 0;
        char32_t code = lead;
        char32_t minimum = 0;
        if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3, code = lead & 0x07, minimum = 0x10000;
        } else if (lead >= 0xE0) {
            extra = lead <= 0xEF ? 2 : -1, code = lead & 0x0F, minimum = 0x800;
        } else if (lead >= 0xC2) {
            extra = lead <= 0xDF ? 1 : -1, code = lead & 0x1F, minimum = 0x80;
        } else if (lead >= 0x80) {
            extra = -1;
        }
        bool valid = extra >= 0 && i + static_cast<std::size_t>(extra) < text.size();
        for (int k = 1; valid && k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((next & 0xC0) != 0x80)
                valid = false;
            else
                code = (code << 6) | (next & 0x3F);
        }
        if (valid && (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)))
            valid = false;
        if (valid) {
            wide.push_back(static_cast<wchar_t>(code));
            i += static_cast<std::size_t>(extra) + 1;
        } else {
            wide.push_back(static_cast<wchar_t>(0xFFFD));
            ++i;
        }
    }
    return wide;
}

// LittleCMS stamps the current time into the header. A fixed date instead
// makes the same ramp give the same file, which the store's names rely on;
// then the profile ID (the MD5 of the profile with the flags, the
// rendering intent and the ID itself zeroed) is made again to match.
void fixDateAndId(std::vector<std::uint8_t> &bytes)
{
    constexpr unsigned kDate[6] = {2000, 1, 1, 0, 0, 0};
    for (int i = 0; i < 6; ++i)
        writeU16(bytes.data() + 24 + 2 * i, kDate[i]);
    std::vector<std::uint8_t> forId = bytes;
    std::memset(forId.data() + 44, 0, 4);
    std::memset(forId.data() + 64, 0, 4);
    std::memset(forId.data() + 84, 0, 16);
    const std::array<std::uint8_t, 16> id = md5Digest(forId.data(), forId.size());
    std::memcpy(bytes.data() + 84, id.data(), id.size());
}

// Which of the two gamma tables the tag table names (within the reader's
// own cap, so both judge the same entries).
struct GammaTags {
    bool vcgt = false;
    bool mlut = false;
};

GammaTags findGammaTags(const std::vector<std::uint8_t> &bytes)
{
    GammaTags tags;
    if (bytes.size() < kHeaderSize + 4)
        return tags;
    const std::uint32_t count = readU32(bytes.data() + kHeaderSize);
    for (std::uint32_t i = 0; i < count && i < kMaxTagEntries; ++i) {
        const std::size_t at = kHeaderSize + 4 + 12 * std::size_t(i);
        if (at + 12 > bytes.size())
            break;
        const std::uint32_t signature = readU32(bytes.data() + at);
        tags.vcgt = tags.vcgt || signature == kTagVcgt;
        tags.mlut = tags.mlut || signature == kTagMlut;
    }
    return tags;
}

bool readWholeFile(const std::filesystem::path &path, std::vector<std::uint8_t> &bytes,
                   std::string *why)
{
    RegularFile file(path);
    if (!file.isOpen()) {
        setWhy(why, "cannot read " + path.string() + ": " + file.error());
        return false;
    }
    if (file.size() > kMaxProfileBytes) {
        setWhy(why, "cannot use " + path.string() + ": larger than " + profileSizeText(kMaxProfileBytes));
        return false;
    }
    bytes.resize(static_cast<std::size_t>(file.size()));
    if (!bytes.empty() && !file.readFully(bytes.data(), bytes.size(), 0)) {
        setWhy(why, "cannot read " + path.string() + ": read error");
        return false;
    }
    return true;
}

bool isSnapshot(const std::filesystem::path &path, const std::vector<std::uint8_t> &bytes)
{
    return isSnapshotPath(path) || (bytes.size() == static_cast<std::size_t>(kRampFileSize) &&
                                    bytes[0] == 'G' && bytes[1] == 'V' && bytes[2] == 'X');
}

// The user's own profile, fit to be assigned as it is: the compositors read
// its vcgt only, so that must be there, give the ramp Gamvex read, and no
// mLUT may take precedence over it for Gamvex's own reader.
bool assignableAsItIs(const std::filesystem::path &path, const std::vector<std::uint8_t> &bytes,
                      const GammaRamp &ramp)
{
    if (isSnapshot(path, bytes))
        return false;
    const GammaTags tags = findGammaTags(bytes);
    if (!tags.vcgt || tags.mlut)
        return false;
    GammaRamp read;
    if (loadProfileGammaTable(bytes.data(), bytes.size(), read.red.data(), read.green.data(),
                              read.blue.data(), GammaRamp::kEntries) != 1)
        return false;
    return read == ramp;
}

bool sameFolder(const std::filesystem::path &a, const std::filesystem::path &b)
{
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

// gamvex-<32 lowercase hex digits>.icc
bool isGamvexName(const std::string &name)
{
    constexpr std::string_view kPrefix = "gamvex-", kSuffix = ".icc";
    if (name.size() != kPrefix.size() + 32 + kSuffix.size() || !name.starts_with(kPrefix) ||
        !name.ends_with(kSuffix))
        return false;
    for (std::size_t i = kPrefix.size(); i < kPrefix.size() + 32; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// Puts the bytes into the store under the name their content gives, unless
// that file already holds them.
bool writeIntoStore(const std::filesystem::path &folder, StoredProfile &stored, std::string *why)
{
    stored.path = folder / ("gamvex-" + stored.md5 + ".icc");
    std::vector<std::uint8_t> existing;
    if (readWholeFile(stored.path, existing, nullptr) && existing == stored.bytes)
        return true;
    // GNOME's compositor imports every profile that appears in the store,
    // under its file's name: a file half made (or its temporary name) must
    // never appear there. It is made in a folder of its own beside, on the
    // same file system, and renamed in whole. Each run has a folder of its
    // own: one run that is done would otherwise remove the folder under
    // another that is still writing there.
    std::string error;
    std::string pattern = (folder / ".gamvex-staging-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        setWhy(why, "cannot write the profile into " + folder.string() + ": " + lastSystemErrorText());
        stored.path.clear();
        return false;
    }
    const std::filesystem::path staging = pattern;
    const std::filesystem::path staged = staging / stored.path.filename();
    std::error_code renameError;
    if (!writeFileAtomically(staged, stored.bytes.data(), stored.bytes.size(), &error) ||
        (std::filesystem::rename(staged, stored.path, renameError), renameError)) {
        if (renameError)
            error = renameError.message();
        setWhy(why, "cannot write the profile into " + folder.string() + ": " + error);
        stored.path.clear();
        std::error_code ignored;
        std::filesystem::remove(staged, ignored);
        std::filesystem::remove(staging, ignored);
        return false;
    }
    // Only while a file is made is the folder there.
    std::error_code ignored;
    std::filesystem::remove(staging, ignored);
    return true;
}

}  // namespace

std::vector<std::uint8_t> makeVcgtProfile(const GammaRamp &ramp, const std::string &description)
{
    const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE srgbPrimaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    // The sRGB curve: linear near black, then a 2.4 power.
    const cmsFloat64Number srgbCurve[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    const ToneCurveHandle transfer(cmsBuildParametricToneCurve(nullptr, 4, srgbCurve));
    if (!transfer)
        return {};
    cmsToneCurve *transfers[3] = {transfer.get(), transfer.get(), transfer.get()};
    const ProfileHandle profile(cmsCreateRGBProfile(&d65, &srgbPrimaries, transfers));
    if (!profile)
        return {};
    cmsSetProfileVersion(profile.get(), 4.3);
    cmsSetDeviceClass(profile.get(), cmsSigDisplayClass);

    const MluHandle text(cmsMLUalloc(nullptr, 1));
    if (!text || !cmsMLUsetWide(text.get(), "en", "US", wideFromUtf8(description).c_str()) ||
        !cmsWriteTag(profile.get(), cmsSigProfileDescriptionTag, text.get()))
        return {};

    // LittleCMS writes a tabulated vcgt as 256 16-bit entries per channel,
    // each the curve evaluated at i/255: at those points a 256-entry table
    // gives its own entries back unchanged.
    ToneCurveHandle channels[3];
    static_assert(GammaRamp::kEntries == 256, "a vcgt table of 256 entries per channel");
    const std::uint16_t *tables[3] = {ramp.red.data(), ramp.green.data(), ramp.blue.data()};
    cmsToneCurve *curves[3];
    for (int c = 0; c < 3; ++c) {
        channels[c].reset(cmsBuildTabulatedToneCurve16(nullptr, GammaRamp::kEntries, tables[c]));
        if (!channels[c])
            return {};
        curves[c] = channels[c].get();
    }
    if (!cmsWriteTag(profile.get(), cmsSigVcgtTag, curves))
        return {};

    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(profile.get(), nullptr, &size) || size < kHeaderSize)
        return {};
    std::vector<std::uint8_t> bytes(size);
    if (!cmsSaveProfileToMem(profile.get(), bytes.data(), &size) || size != bytes.size())
        return {};
    fixDateAndId(bytes);
    // Checked rather than trusted: a LittleCMS that wrote the table another
    // way would put a calibration on screen that is not the ramp.
    GammaRamp written;
    if (loadProfileGammaTable(bytes.data(), bytes.size(), written.red.data(), written.green.data(),
                              written.blue.data(), GammaRamp::kEntries) != 1 ||
        written != ramp)
        return {};
    return bytes;
}

std::filesystem::path profileStoreFolder()
{
    const std::filesystem::path data = userFolder("XDG_DATA_HOME", ".local/share");
    return data.empty() ? data : data / "icc";
}

StoredProfile storeProfile(const ProfileToAssign &profile, std::string *why)
{
    const auto failed = [](StoreFailure failure) {
        StoredProfile none;
        none.failure = failure;
        return none;
    };
    const std::filesystem::path folder = profileStoreFolder();
    if (folder.empty()) {
        setWhy(why, "no folder for profiles: neither XDG_DATA_HOME nor a home folder is known");
        return failed(StoreFailure::NotWritten);
    }

    StoredProfile stored;
    std::string description = "Gamvex: ramp";
    if (!profile.file.empty()) {
        std::vector<std::uint8_t> source;
        if (!readWholeFile(profile.file, source, why))
            return failed(StoreFailure::SourceUnreadable);
        if (assignableAsItIs(profile.file, source, profile.ramp)) {
            stored.md5 = md5Hex(source.data(), source.size());
            stored.bytes = std::move(source);
            const std::filesystem::path parent =
                profile.file.parent_path().empty() ? "." : profile.file.parent_path();
            if (sameFolder(parent, folder)) {
                stored.path = std::filesystem::absolute(profile.file).lexically_normal();
                return stored;
            }
            if (!makeUserFolders(folder, why) || !writeIntoStore(folder, stored, why))
                return failed(StoreFailure::NotWritten);
            return stored;
        }
        description = "Gamvex: " + profile.file.filename().string();
    }

    stored.bytes = makeVcgtProfile(profile.ramp, description);
    if (stored.bytes.empty()) {
        setWhy(why, "LittleCMS could not make a display profile for the ramp");
        return failed(StoreFailure::NotWritten);
    }
    stored.md5 = md5Hex(stored.bytes.data(), stored.bytes.size());
    stored.generated = true;
    if (!makeUserFolders(folder, why) || !writeIntoStore(folder, stored, why))
        return failed(StoreFailure::NotWritten);
    return stored;
}

bool isOwnStoredProfile(const std::filesystem::path &path)
{
    if (!isGamvexName(path.filename().string()))
        return false;
    const std::filesystem::path folder = profileStoreFolder();
    return !folder.empty() && sameFolder(path.parent_path(), folder);
}

bool forgetStoredProfile(const std::filesystem::path &path)
{
    if (!isOwnStoredProfile(path))
        return false;
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    return ::unlink(path.c_str()) == 0;
}
