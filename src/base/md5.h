#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// MD5 (RFC 1321). Not for security: it names profile files the way GNOME's
// compositor and colord name them ("icc-<md5 of the file>"), and it is the
// ICC profile ID.
std::array<std::uint8_t, 16> md5Digest(const void *data, std::size_t size);

// The digest as 32 lowercase hexadecimal digits.
std::string md5Hex(const void *data, std::size_t size);
