#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "display/desktopcolour.h"
#include "ramp/gammaramp.h"

// Where the profiles a desktop is given live: `$XDG_DATA_HOME/icc/`
// (~/.local/share/icc), the user's own profile folder, which colord, GNOME's
// compositor and KWin all read and which stays as long as the assignment
// does. What Gamvex writes there is named `gamvex-<md5>.icc`, so the same
// content always lands in the same file and nothing else is ever touched.

// An ICC display profile (v4, matrix/TRC: sRGB primaries, D65 white, the
// sRGB curve) whose vcgt tag holds `ramp` as a 3 x 256 x 16-bit table, read
// back exactly by the profile reader, described by `description`. The same
// arguments give the same bytes (the creation date is fixed for that).
// Empty when LittleCMS fails, or when what it wrote does not read back as
// `ramp`.
std::vector<std::uint8_t> makeVcgtProfile(const GammaRamp &ramp, const std::string &description);

// Why storeProfile() failed, for callers that tell the cases apart.
enum class StoreFailure {
    None,
    SourceUnreadable,  // the chosen file cannot be read
    NotWritten,        // the store's folder cannot be made or written
};

struct StoredProfile {
    std::filesystem::path path;  // absolute, in the store (or already there); empty on failure
    std::string md5;             // of `bytes`, lowercase hex
    std::vector<std::uint8_t> bytes;
    bool generated = false;  // made from the ramp, rather than the user's own profile
    StoreFailure failure = StoreFailure::None;
};

// The store's folder, from the environment (a relative XDG_DATA_HOME counts
// as unset, as every desktop reads it). Empty when neither
// it nor a home folder is known.
std::filesystem::path profileStoreFolder();

// Puts what is to be assigned into the store. An ICC profile that has a vcgt
// tag and no mLUT tag, and whose vcgt gives `profile.ramp`, is assigned as
// it is: used where it lies when that is the store, else copied there. Any
// other source (a snapshot, a profile whose table is an mLUT, a ramp alone)
// becomes makeVcgtProfile(ramp, "Gamvex: <file name>" or "Gamvex: ramp").
// Folders are made as needed (0700); a file already there with these bytes
// is left alone. On failure `path` is empty and `why` says why in a user's
// words (the folder cannot be written, the source cannot be read).
StoredProfile storeProfile(const ProfileToAssign &profile, std::string *why);

// Whether the file is one Gamvex put into the store (`gamvex-<md5>.icc`
// there): never what a monitor had before Gamvex.
bool isOwnStoredProfile(const std::filesystem::path &path);

// Removes a `gamvex-<md5>.icc` file of the store; anything else (another
// folder, a name Gamvex does not give) is left alone. True when it removed
// the file.
bool forgetStoredProfile(const std::filesystem::path &path);
