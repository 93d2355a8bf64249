/* The least a loader must do to get a profile's calibration: the tag table
 * read from the file, the vcgt tag found in it, its table read and brought to
 * 256 entries per channel the way gamvexctl brings it (every k-th entry of a
 * longer table, straight lines between the entries of a shorter one). A
 * formula vcgt, an mLUT and the rest of the profile are left out: the floors
 * run on a table profile. Shared by the apply and curves floors. */
#ifndef GAMVEX_BENCH_VCGTREAD_H
#define GAMVEX_BENCH_VCGTREAD_H

#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kEntries = 256 };

static uint32_t bigEndian32(const unsigned char *at)
{
    return (uint32_t)at[0] << 24 | (uint32_t)at[1] << 16 | (uint32_t)at[2] << 8 | at[3];
}

static uint16_t bigEndian16(const unsigned char *at) { return (uint16_t)(at[0] << 8 | at[1]); }

static int readAt(int fd, void *buffer, size_t size, uint32_t offset)
{
    return pread(fd, buffer, size, offset) == (ssize_t)size;
}

/* 1 with `ramp` filled, 0 when the file has no table vcgt. */
static int readVcgt(const char *path, uint16_t ramp[3][kEntries])
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    unsigned char count[4];
    unsigned char *table = NULL, *tag = NULL;
    int done = 0;
    if (!readAt(fd, count, sizeof count, 128))
        goto out;
    uint32_t tags = bigEndian32(count);
    if (tags == 0 || tags > 1024 || !(table = malloc(12 * (size_t)tags)) || !readAt(fd, table, 12 * (size_t)tags, 132))
        goto out;
    uint32_t offset = 0, size = 0;
    for (uint32_t i = 0; i < tags && size == 0; ++i)
        if (memcmp(table + 12 * i, "vcgt", 4) == 0) {
            offset = bigEndian32(table + 12 * i + 4);
            size = bigEndian32(table + 12 * i + 8);
        }
    if (size < 18 || size > (1u << 24) || !(tag = malloc(size)) || !readAt(fd, tag, size, offset))
        goto out;
    if (memcmp(tag, "vcgt", 4) != 0 || bigEndian32(tag + 8) != 0)
        goto out;
    uint32_t channels = bigEndian16(tag + 12), entries = bigEndian16(tag + 14), width = bigEndian16(tag + 16);
    if (size == 1584)
        channels = 3, entries = 256, width = 2;
    if (channels != 3 || (width != 1 && width != 2) || entries < 2 || 18 + 3 * entries * width > size)
        goto out;
    const unsigned char *values = tag + 18;
    for (int c = 0; c < 3; ++c) {
        uint16_t source[65536 + 1];
        for (uint32_t i = 0; i < entries; ++i) {
            const unsigned char *at = values + ((size_t)c * entries + i) * width;
            source[i] = (uint16_t)(width == 2 ? bigEndian16(at) : at[0] << 8);
        }
        if (entries >= kEntries) {
            for (uint32_t k = 0; k < kEntries; ++k)
                ramp[c][k] = source[k * (entries / kEntries)];
            continue;
        }
        uint32_t next = (2u * source[entries - 1] - source[entries - 2]) & 0xFFFFu;
        source[entries] = (uint16_t)(next < 0x4000u ? 0xFFFFu : next);
        for (uint32_t k = 0; k < kEntries; ++k) {
            uint32_t i = k * entries / kEntries, r = k * entries % kEntries;
            ramp[c][k] = (uint16_t)((source[i] * (kEntries - r) + source[i + 1] * r) / kEntries);
        }
    }
    done = 1;
out:
    free(tag);
    free(table);
    close(fd);
    return done;
}

#endif
