/* The least a whole-process gamvexctl curves can cost: reads the profile's
 * vcgt (vcgtread.h) and prints its 256 entries as gamvexctl curves prints
 * them, a line of "red green blue" each, in one write. scripts/bench.sh
 * times it beside gamvexctl curves in one hyperfine run. */
#include <stdio.h>

#include "vcgtread.h"

static char *appendNumber(char *at, unsigned value)
{
    char digits[5];
    int count = 0;
    do
        digits[count++] = (char)('0' + value % 10);
    while ((value /= 10) != 0);
    while (count > 0)
        *at++ = digits[--count];
    return at;
}

int main(int argc, char **argv)
{
    if (argc != 2)
        return fprintf(stderr, "usage: gamvex_curvesfloor PROFILE\n"), 64;
    uint16_t ramp[3][kEntries];
    if (!readVcgt(argv[1], ramp))
        return fprintf(stderr, "gamvex_curvesfloor: %s has no vcgt table\n", argv[1]), 1;
    char text[kEntries * 18];
    char *at = text;
    for (int i = 0; i < kEntries; ++i) {
        at = appendNumber(at, ramp[0][i]);
        *at++ = ' ';
        at = appendNumber(at, ramp[1][i]);
        *at++ = ' ';
        at = appendNumber(at, ramp[2][i]);
        *at++ = '\n';
    }
    size_t size = (size_t)(at - text);
    for (size_t written = 0; written < size;) {
        ssize_t n = write(1, text + written, size - written);
        if (n <= 0)
            return 1;
        written += (size_t)n;
    }
    return 0;
}
