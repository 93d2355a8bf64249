// The X authority file as gamvexctl reads it for a local display: which
// entry a client of that display sends, and files that are no authority
// file at all.
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "display/xauthority.h"

namespace {

// Address families, which entry() splits into two bytes, high byte first: 256 becomes 1, 0 and
// 65535 becomes 255, 255.
constexpr std::uint16_t kLocal = 256, kWild = 65535, kInternet = 0;
constexpr char kCookie[] = "MIT-MAGIC-COOKIE-1";
constexpr char kXdm[] = "XDM-AUTHORIZATION-1";

// Puts a two-byte length, high byte first, before the bytes: "here" gives 0, 4 and its four
// letters, and an empty string just 0, 0. The length must fit in 16 bits.
std::string field(const std::string &bytes)
{
    // The braces make a string of these two characters; parentheses would select the constructor
    // that takes a count and a fill character.
    return std::string{char(bytes.size() >> 8), char(bytes.size() & 0xff)} + bytes;
}

// One entry as xauth writes it.
std::string entry(std::uint16_t family, const std::string &address, const std::string &number,
                  const std::string &name, const std::string &data)
{
    // With "here", "7", kCookie and "right" this comes to 2 + 6 + 3 + 20 + 7 = 38 bytes.
    return std::string{char(family >> 8), char(family & 0xff)} + field(address) + field(number) + field(name) +
           field(data);
}

}  // namespace

class XAuthorityTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before choice(), which it then calls once for each row.
    void choice_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("chosen");  // "name:data", "" for none
        // The size is passed along because the entries hold zero bytes, the second byte of kLocal
        // for one, where a plain C string would end.
        const auto bytes = [](const std::string &s) { return QByteArray(s.data(), qsizetype(s.size())); };
        const std::string mine = entry(kLocal, "here", "7", kCookie, "right");
        QTest::newRow("this host and display") << bytes(mine) << "MIT-MAGIC-COOKIE-1:right";
        QTest::newRow("another host") << bytes(entry(kLocal, "there", "7", kCookie, "x")) << "";
        // "70" begins with the wanted "7", so comparing only a prefix would let this entry
        // through.
        QTest::newRow("another display") << bytes(entry(kLocal, "here", "70", kCookie, "x")) << "";
        QTest::newRow("a network address") << bytes(entry(kInternet, "here", "7", kCookie, "x")) << "";
        QTest::newRow("any display") << bytes(entry(kLocal, "here", "", kCookie, "any")) << "MIT-MAGIC-COOKIE-1:any";
        QTest::newRow("any host") << bytes(entry(kWild, "", "7", kCookie, "wild")) << "MIT-MAGIC-COOKIE-1:wild";
        QTest::newRow("a kind no client here answers with")
            << bytes(entry(kLocal, "here", "7", "SUN-DES-1", "x")) << "";
        QTest::newRow("the first of two cookies")
            << bytes(mine + entry(kLocal, "here", "7", kCookie, "second")) << "MIT-MAGIC-COOKIE-1:right";
        // The XDM entry comes second in the file and is still chosen, so the search cannot stop at
        // the first cookie that matches.
        QTest::newRow("the XDM kind before a cookie, wherever it stands")
            << bytes(mine + entry(kLocal, "here", "7", kXdm, "xdm")) << "XDM-AUTHORIZATION-1:xdm";
        QTest::newRow("others before it") << bytes(entry(kLocal, "there", "7", kCookie, "x") + mine)
                                          << "MIT-MAGIC-COOKIE-1:right";
        // Without its last byte this entry announces three bytes of data and has two. The whole
        // entry before it must still count.
        const std::string cut = entry(kLocal, "here", "7", kCookie, "cut");
        QTest::newRow("cut short after it") << bytes(mine + cut.substr(0, cut.size() - 1))
                                            << "MIT-MAGIC-COOKIE-1:right";
        // Nine bytes end halfway through the length of the display number. The first byte of the
        // good entry completes that length as 1, and everything after it is read out of step: the
        // number becomes a zero byte, the name "here" and the data "7". So nothing matches.
        QTest::newRow("cut short before it") << bytes(cut.substr(0, 9) + mine) << "";
        // Ten zero bytes make a well-formed entry, of family 0 with four empty fields, so this is
        // a long run of entries that must not match.
        QTest::newRow("zeros") << QByteArray(4096, '\0') << "";
        QTest::newRow("empty") << QByteArray() << "";
    }
    void choice()
    {
        QFETCH(QByteArray, contents);
        QFETCH(QString, chosen);
        const std::optional<x11::Authority> authority =
            x11::chooseAuthority(std::string_view(contents.constData(), std::size_t(contents.size())), "here", 7);
        // QCOMPARE takes a null QString and an empty one as equal, so no authority matches the ""
        // of the rows.
        QCOMPARE(authority ? QString::fromStdString(authority->name + ":" + authority->data) : QString(), chosen);
    }

    // Only a regular file is read, and only its first part: a named pipe
    // with no writer and an endless device give nothing at once.
    void files()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const std::string base = folder.path().toStdString();
        const std::string mine = entry(kLocal, "here", "7", kCookie, "right");
        // Room for more than the most that is read, as the connection gives.
        std::vector<char> room(x11::kMaxAuthorityFileSize + 16);
        // Every call reuses the same room, so the string takes only as many bytes as the reader
        // reports; what an earlier file left behind stays out of the comparison.
        const auto read = [&room](const std::string &path) {
            return std::string(room.data(), x11::readAuthorityFile(path.c_str(), room));
        };
        // The unnamed stream closes at the end of the statement, so the bytes are on disk before
        // the read.
        std::ofstream(base + "/plain", std::ios::binary) << mine;
        QCOMPARE(read(base + "/plain"), mine);
        // An ordinary open for reading would wait here for a writer, and the test would hang
        // instead of failing.
        QVERIFY(mkfifo((base + "/fifo").c_str(), 0600) == 0);
        QCOMPARE(read(base + "/fifo"), std::string());
        QCOMPARE(read("/dev/zero"), std::string());
        QCOMPARE(read(base + "/missing"), std::string());
        QCOMPARE(read(""), std::string());
        {
            // The block closes the file before it is read below.
            std::ofstream huge(base + "/huge", std::ios::binary);
            huge << mine;
            // Seeking past the end leaves a gap that reads as zeros, so the file becomes longer
            // than the limit without writing all of it.
            huge.seekp(std::streamoff(3 * x11::kMaxAuthorityFileSize));
            huge << 'x';
        }
        const std::string start = read(base + "/huge");
        // The room has 16 bytes more than this, so it is the limit that ends the read and not the
        // size of the buffer.
        QCOMPARE(start.size(), x11::kMaxAuthorityFileSize);
        QCOMPARE(start.substr(0, mine.size()), mine);
    }
};

QTEST_GUILESS_MAIN(XAuthorityTest)
#include "tst_xauthority.moc"
