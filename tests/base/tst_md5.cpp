// MD5, which names the profiles the desktops are given.

#include <QCryptographicHash>
#include <QtTest>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/md5.h"

using Bytes = std::vector<std::uint8_t>;

// Compares md5Hex() and md5Digest() with known answers, first fixed texts and then pseudo-random
// bytes hashed by Qt as well. Both functions take a pointer and a length, so the data may hold
// zero bytes.
class Md5Test : public QObject {
    Q_OBJECT
private slots:
    // RFC 1321's own test suite, and every length around the block and
    // padding boundaries against Qt's implementation.
    void md5()
    {
        const std::pair<const char *, const char *> rfc[] = {
            {"", "d41d8cd98f00b204e9800998ecf8427e"},
            {"a", "0cc175b9c0f1b6a831c399e269772661"},
            {"abc", "900150983cd24fb0d6963f7d28e17f72"},
            {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
            {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
            {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
             "d174ab98d277d9f5a5611c2c9f419d9f"},
            {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
             "57edf4a22be3c955ac49da2e2107b67a"},
        };
        for (const auto &[text, digest] : rfc)
            QCOMPARE(md5Hex(text, std::strlen(text)), std::string(digest));

        // The fixed seed gives the same bytes on each run, so a failing length can be reproduced.
        std::mt19937 random(7);
        Bytes bytes(300);
        for (auto &b : bytes)
            b = static_cast<std::uint8_t>(random());
        // Padding adds at least one byte and an 8-byte length: 55 bytes still fit one 64-byte
        // block (55 + 9 = 64), while 56 need a second. Lengths 0 to 300 cross this edge several
        // times.
        for (std::size_t length = 0; length <= bytes.size(); ++length) {
            const QByteArray expected = QCryptographicHash::hash(
                QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(length)),
                QCryptographicHash::Md5);
            // toHex() writes lowercase digits, so md5Hex() must do so too.
            QCOMPARE(QByteArray::fromStdString(md5Hex(bytes.data(), length)), expected.toHex());
            const auto digest = md5Digest(bytes.data(), length);
            QCOMPARE(QByteArray(reinterpret_cast<const char *>(digest.data()), 16), expected);
        }
    }
};

QTEST_GUILESS_MAIN(Md5Test)
#include "tst_md5.moc"
