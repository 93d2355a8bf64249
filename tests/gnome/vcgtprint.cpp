// Prints the vcgt of an ICC profile as LittleCMS reads it, one "R G B" line
// per entry of 256, as `gamvexctl curves` prints a ramp: the independent
// reading of what Gamvex generated for a desktop.
#include <lcms2.h>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: gnome_vcgtprint PROFILE.icc\n");
        return 64;
    }
    cmsHPROFILE profile = cmsOpenProfileFromFile(argv[1], "r");
    if (!profile) {
        std::fprintf(stderr, "%s: not an ICC profile LittleCMS reads\n", argv[1]);
        return 2;
    }
    const auto *curves = static_cast<cmsToneCurve **>(cmsReadTag(profile, cmsSigVcgtTag));
    if (!curves) {
        std::fprintf(stderr, "%s: no vcgt\n", argv[1]);
        cmsCloseProfile(profile);
        return 3;
    }
    // At the table's own nodes (i * 257 is node i of a 256-entry table) the
    // entries come back as stored.
    for (int i = 0; i < 256; ++i) {
        const auto x = static_cast<cmsUInt16Number>(i * 257);
        std::printf("%u %u %u\n", cmsEvalToneCurve16(curves[0], x), cmsEvalToneCurve16(curves[1], x),
                    cmsEvalToneCurve16(curves[2], x));
    }
    cmsCloseProfile(profile);
    return 0;
}
