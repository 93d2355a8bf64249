// Writes the built seed corpus for the fuzz targets: small profiles that walk
// every branch of the gamma table reader (and its broken variants), and a few
// snapshot-sized files.
//
//   makeseeds PROFILE_DIR SNAPSHOT_DIR

#include <cstdio>
#include <string>
#include <utility>

#include "profilebuilder.h"

using namespace icctest;

namespace {

// Header byte 127 carries the requested curve length to the fuzz targets
// (256 minus the byte), so a seed can ask for other lengths than 256.
Bytes withLength(Bytes profile, std::uint32_t length)
{
    // Length 100 stores 156, which the targets turn back into 256 - 156 = 100; length 256 stores
    // 0. The length must be 1 to 256 and the profile at least 128 bytes long, as the index is not
    // checked.
    profile[127] = static_cast<std::uint8_t>(256 - length);
    return profile;
}

// Leaves both optional fields empty. The seeds with a false data offset build their Tag directly
// instead.
Tag tag(const char *signature, Bytes data)
{
    return Tag{signature, std::move(data), std::nullopt, std::nullopt};
}

// Works on a copy, so the whole profile stays usable for further seeds. The size must not exceed
// the profile's, or resize would append zeros instead of cutting.
Bytes truncated(Bytes profile, std::size_t size)
{
    profile.resize(size);
    return profile;
}

// Steps by 7 modulo 256, so neighbouring bytes differ and a shifted or swapped byte shows. From 9
// it runs 9, 16, 23, and at i = 36 the sum 261 wraps to 5.
Bytes bytesOfSize(std::size_t size, std::uint8_t first)
{
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i)
        b[i] = static_cast<std::uint8_t>(first + i * 7);
    return b;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PROFILE_DIR SNAPSHOT_DIR\n", argv[0]);
        return 64;
    }
    const std::string profiles = argv[1], snapshots = argv[2];
    auto profile = [&](const std::string &name, const Bytes &bytes) { writeFile(profiles + "/" + name, bytes); };

    const Bytes table16 = buildProfile({tag("vcgt", vcgtTable(3, 256, 2, threeTimes(linearCurve(256))))});
    profile("table16_f256", table16);
    // The same table asked for at shorter lengths; 1 is the smallest the header byte can express,
    // stored as 255.
    profile("table16_f256_n128", withLength(table16, 128));
    profile("table16_f256_n100", withLength(table16, 100));
    profile("table16_f256_n1", withLength(table16, 1));
    profile("table8_f256", buildProfile({tag("vcgt", vcgtTable(3, 256, 1, threeTimes(linearCurve(256, 0, 255))))}));
    // From here the table sizes differ from the 256 entries requested, both below and above, down
    // to a single entry.
    profile("table16_f2", buildProfile({tag("vcgt", vcgtTable(3, 2, 2, threeTimes({0, 32768})))}));
    profile("table16_f16", buildProfile({tag("vcgt", vcgtTable(3, 16, 2, threeTimes(linearCurve(16))))}));
    profile("table16_f100", buildProfile({tag("vcgt", vcgtTable(3, 100, 2, threeTimes(linearCurve(100))))}));
    profile("table16_f1024", buildProfile({tag("vcgt", vcgtTable(3, 1024, 2, threeTimes(linearCurve(1024))))}));
    profile("table8_f1", buildProfile({tag("vcgt", vcgtTable(3, 1, 1, threeTimes({128})))}));
    // An entry size of 3 is neither the one-byte nor the two-byte form used by the other tables.
    profile("table_size3", buildProfile({tag("vcgt", vcgtTable(3, 4, 3, threeTimes({1, 2, 3, 4})))}));
    profile("table_one_channel", buildProfile({tag("vcgt", vcgtTable(1, 256, 2, linearCurve(256)))}));

    // Padded to 1584 bytes with unreliable count fields: the size alone decides.
    Bytes padded = vcgtTable(1, 0, 1, threeTimes(linearCurve(256)));
    // The fields claim one channel and no entries although three curves of 256 were passed in;
    // resizing then fixes the total at exactly 1584 bytes.
    padded.resize(1584, 0);
    profile("padded1584", buildProfile({tag("vcgt", padded)}));

    // The formula fields are 16.16 fixed point, so 65536 is 1.0. They come in threes for each
    // channel: gamma, minimum, maximum.
    const std::uint32_t one = 65536, g22 = fixed16(2.2);
    profile("formula_gamma22", buildProfile({tag("vcgt", vcgtFormula({g22, 0, one, g22, 0, one, g22, 0, one}))}));
    profile("formula_gamma0", buildProfile({tag("vcgt", vcgtFormula({0, 0, one, 0, 0, one, 0, 0, one}))}));
    // Red falls from just under 1.0 to 0 with gamma exactly 5.0, while blue's gamma lies 1/65536
    // above 5.0.
    profile("formula_falling",
            buildProfile({tag("vcgt", vcgtFormula({5 * one, one - 1, 0, one, 0, one, 5 * one + 1, 0, one}))}));

    // The three curves differ in direction or range, so channels that were mixed up would show.
    const Bytes mlutProfile = buildProfile(
        {tag("mLUT", mlut(linearCurve(256), linearCurve(256, 65535, 0), linearCurve(256, 4096, 61440)))});
    profile("mlut", mlutProfile);
    profile("mlut_n128", withLength(mlutProfile, 128));
    // Both kinds of gamma tag are present with different contents, so the result shows which one
    // the reader took.
    profile("vcgt_before_mlut",
            buildProfile({tag("desc", Bytes(20, 'x')),
                          tag("vcgt", vcgtFormula({fixed16(6.0), 0, one, 0, 0, one, 0, 0, one})),
                          tag("mLUT", mlut(linearCurve(256), linearCurve(256), linearCurve(256)))}));
    profile("no_gamma_tag", buildProfile({tag("desc", Bytes(40, 'd')), tag("wtpt", Bytes(20, 0))}));
    // Claims 1000 tags where the file holds one.
    profile("count_beyond_file", buildProfile({tag("desc", Bytes(8, 'd'))}, 1000));

    // Broken files: cut inside the tag table, the tag entry and the tag data;
    // a tag data offset past the end.
    profile("cut_in_table_data", truncated(table16, table16.size() - 700));
    // The header takes 128 bytes and the tag count 4, so 138 ends 6 bytes into the first 12-byte
    // entry.
    profile("cut_in_tag_entry", truncated(table16, 138));
    // Ends halfway through the four-byte tag count.
    profile("cut_after_header", truncated(table16, 130));
    profile("mlut_cut", truncated(mlutProfile, mlutProfile.size() - 1));
    profile("offset_past_end",
            buildProfile({Tag{"vcgt", vcgtTable(3, 2, 2, threeTimes({0, 32768})), std::nullopt, 1u << 20}}));
    // This offset plus the 16 data bytes is exactly 2^32, which would wrap to 0 in 32-bit
    // arithmetic.
    profile("mlut_offset_past_end", buildProfile({Tag{"mLUT", Bytes(16, 1), std::nullopt, 0xFFFFFFF0u}}));

    auto snapshot = [&](const std::string &name, const Bytes &bytes) { writeFile(snapshots + "/" + name, bytes); };
    // 3 magic bytes and 3 channels of 256 two-byte entries: 3 + 1536 = 1539.
    Bytes gvx = bytesOfSize(1539, 0);
    gvx[0] = 'G';
    gvx[1] = 'V';
    gvx[2] = 'X';
    snapshot("gvx_1539", gvx);
    // Starts 9, 16, 23 instead of the magic, yet the snapshot target expects it to be accepted,
    // since only the size counts.
    snapshot("other_magic_1539", bytesOfSize(1539, 9));
    // One byte too few here and one too many in the next seed: both must be refused with the ramp
    // untouched.
    snapshot("short_1538", bytesOfSize(1538, 3));
    snapshot("long_1540", bytesOfSize(1540, 5));
    snapshot("tiny", Bytes{'G', 'V', 'X'});
    return 0;
}
