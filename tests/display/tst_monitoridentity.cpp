// Telling physical monitors apart: the EDID base block as monitors publish
// it (odd ones included), the identity kept in the settings, and outputs that
// share a CRTC becoming one monitor.
#include <QtTest>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "display/crtcmonitors.h"
#include "display/edid.h"
#include "edidbuilder.h"


class MonitorIdentityTest : public QObject {
    Q_OBJECT
private slots:
    void edid_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("identity");  // "" when the bytes are no EDID
        QTest::addColumn<QString>("model");
        const auto bytes = [](const std::vector<std::uint8_t> &b) {
            return QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size()));
        };
        QTest::newRow("serial number and text") << bytes(edidBlock("DEL", 0xa0b4, 0x0012d687,
                                                                   {{0xff, "CN0ABC123"}, {0xfc, "DELL U2412M"}}))
                                                << "DEL-A0B4-0012D687-CN0ABC123" << "DELL U2412M";
        QTest::newRow("number only") << bytes(edidBlock("GSM", 0x5b7f, 42, {{0xfc, "LG ULTRAGEAR"}}))
                                     << "GSM-5B7F-0000002A" << "LG ULTRAGEAR";
        QTest::newRow("text only, with a space") << bytes(edidBlock("SAM", 0x0f12, 0, {{0xff, "H4ZN 900"}}))
                                                 << "SAM-0F12-H4ZN_900" << "";
        QTest::newRow("no serial: the connector tells twins apart")
            << bytes(edidBlock("ACR", 0x0001, 0, {{0xfc, "ACER X"}})) << "ACR-0001@HDMI-1" << "ACER X";
        QTest::newRow("13 letters, no line feed") << bytes(edidBlock("AUS", 0x27d1, 7, {{0xfc, "ABCDEFGHIJKLM"}}))
                                                  << "AUS-27D1-00000007" << "ABCDEFGHIJKLM";
        std::vector<std::uint8_t> control = edidBlock("BNQ", 0x7f30, 9, {{0xfc, "BEN\x1bQ\tX"}});
        QTest::newRow("control bytes dropped") << bytes(control) << "BNQ-7F30-00000009" << "BENQX";
        std::vector<std::uint8_t> extension = edidBlock("DEL", 0xa0b4, 1, {});
        extension.resize(256, 0x55);
        QTest::newRow("with an extension block") << bytes(extension) << "DEL-A0B4-00000001" << "";
        std::vector<std::uint8_t> badChecksum = edidBlock("DEL", 0xa0b4, 2, {});
        badChecksum[127] ^= 0xff;
        QTest::newRow("wrong checksum still names it") << bytes(badChecksum) << "DEL-A0B4-00000002" << "";
        std::vector<std::uint8_t> shortBlock = edidBlock("DEL", 0xa0b4, 1, {});
        shortBlock.resize(127);
        QTest::newRow("127 bytes") << bytes(shortBlock) << "" << "";
        std::vector<std::uint8_t> badHeader = edidBlock("DEL", 0xa0b4, 1, {});
        badHeader[7] = 0xff;
        QTest::newRow("not an EDID header") << bytes(badHeader) << "" << "";
        QTest::newRow("empty") << QByteArray() << "" << "";
    }
    void edid()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, identity);
        QFETCH(QString, model);
        const std::optional<EdidIdentity> parsed = parseEdid(
            std::span(reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size())));
        QCOMPARE(parsed.has_value(), !identity.isEmpty());
        // Without an EDID the connector alone is the identity.
        QCOMPARE(QString::fromStdString(monitorIdentity(parsed, "HDMI-1")),
                 identity.isEmpty() ? QStringLiteral("@HDMI-1") : identity);
        if (parsed)
            QCOMPARE(QString::fromStdString(parsed->modelName), model);
    }

    // Two outputs on one CRTC are one monitor with one ramp, known by the
    // first output; outputs with CRTCs of their own (what a "same as"
    // arrangement gives on most drivers) stay separate monitors.
    void clonesShareOneMonitor()
    {
        const std::vector<std::uint8_t> dell = edidBlock("DEL", 0xa0b4, 5, {{0xfc, "DELL P2419H"}});
        const std::vector<ConnectedOutput> outputs{
            {101, 7, "eDP-1", parseEdid(dell)},
            {102, 8, "HDMI-1", std::nullopt},
            {103, 7, "DP-1", std::nullopt},
            {104, 9, "DP-2", std::nullopt},
            {105, 8, "DP-3", std::nullopt},
        };
        const std::vector<CrtcMonitor> monitors = monitorsFromOutputs(outputs);
        QCOMPARE(monitors.size(), std::size_t(3));
        QCOMPARE(monitors[0].crtc, 7u);
        QCOMPARE(monitors[0].output, 101u);
        QCOMPARE(monitors[0].connectors, (std::vector<std::string>{"eDP-1", "DP-1"}));
        QCOMPARE(monitors[0].identity, std::string("DEL-A0B4-00000005"));
        QCOMPARE(monitors[0].model, std::string("DELL P2419H"));
        QCOMPARE(monitors[1].connectors, (std::vector<std::string>{"HDMI-1", "DP-3"}));
        QCOMPARE(monitors[1].identity, std::string("@HDMI-1"));
        QCOMPARE(monitors[2].connectors, std::vector<std::string>{"DP-2"});
    }
};

QTEST_APPLESS_MAIN(MonitorIdentityTest)
#include "tst_monitoridentity.moc"
