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
#include "display/monitoridentity.h"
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
                                                 << "SAM-0F12--H4ZN%20900" << "";
        QTest::newRow("text with an underscore") << bytes(edidBlock("SAM", 0x0f12, 0, {{0xff, "H4ZN_900"}}))
                                                 << "SAM-0F12--H4ZN_900" << "";
        QTest::newRow("text that looks like a number")
            << bytes(edidBlock("DEL", 0xa0b4, 0, {{0xff, "0012D687"}})) << "DEL-A0B4--0012D687" << "";
        QTest::newRow("text with separators")
            << bytes(edidBlock("DEL", 0xa0b4, 0x0012d687, {{0xff, "X-1@2%"}}))
            << "DEL-A0B4-0012D687-X-1%402%25" << "";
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

    // Identities of earlier versions are still recognised, so a choice stored
    // then finds its monitor.
    void formerIdentity_data()
    {
        QTest::addColumn<QString>("serialText");
        QTest::addColumn<quint32>("serialNumber");
        QTest::addColumn<QString>("former");
        QTest::newRow("text with a space") << "H4ZN 900" << 0u << "SAM-0F12-H4ZN_900";
        QTest::newRow("text only") << "CN0ABC" << 0u << "SAM-0F12-CN0ABC";
        QTest::newRow("number and text") << "CN0ABC" << 5u << "SAM-0F12-00000005-CN0ABC";
        QTest::newRow("no serial") << "" << 0u << "SAM-0F12@DP-1";
    }
    void formerIdentity()
    {
        QFETCH(QString, serialText);
        QFETCH(quint32, serialNumber);
        QFETCH(QString, former);
        std::vector<std::pair<std::uint8_t, std::string>> descriptors;
        if (!serialText.isEmpty())
            descriptors.emplace_back(0xff, serialText.toStdString());
        const auto edid = parseEdid(edidBlock("SAM", 0x0f12, serialNumber, descriptors));
        QCOMPARE(QString::fromStdString(formerMonitorIdentity(edid, "DP-1")), former);
    }

    // Many panels carry one constant serial in every unit: twins are told
    // apart by connector, however they are enumerated and whatever else is
    // attached; a stored identity finds its monitor by one rule.
    void uniqueAndFound()
    {
        struct Monitor {
            std::string identity, formerIdentity;
            std::vector<std::string> connectors;
        };
        std::vector<Monitor> monitors{{"DEL-A0B4-00000001", "", {"DP-1"}},
                                      {"@HDMI-1", "", {"HDMI-1"}},
                                      {"DEL-A0B4-00000001", "", {"DP-2", "DP-3"}},
                                      {"SAM-0F12--X%20Y", "SAM-0F12-X_Y", {"DP-4"}}};
        makeIdentitiesUnique(monitors);
        QCOMPARE(monitors[0].identity, std::string("DEL-A0B4-00000001@DP-1"));
        QCOMPARE(monitors[1].identity, std::string("@HDMI-1"));
        QCOMPARE(monitors[2].identity, std::string("DEL-A0B4-00000001@DP-2"));

        QCOMPARE(findMonitor(monitors, "DEL-A0B4-00000001@DP-2"), 2);
        // Chosen while it was alone: the first twin.
        QCOMPARE(findMonitor(monitors, "DEL-A0B4-00000001"), 0);
        QCOMPARE(findMonitor(monitors, "SAM-0F12-X_Y"), 3);  // an earlier version's name
        QCOMPARE(findMonitor(monitors, "DEL-A0B4-00000001@DP-9"), -1);
        QCOMPARE(findMonitor(monitors, ""), -1);

        // One twin unplugged: the other keeps its slot under either name.
        std::vector<Monitor> alone{{"DEL-A0B4-00000001", "", {"DP-2"}}, {"@HDMI-1", "", {"HDMI-1"}}};
        makeIdentitiesUnique(alone);
        QCOMPARE(alone[0].identity, std::string("DEL-A0B4-00000001"));
        QCOMPARE(findMonitor(alone, "DEL-A0B4-00000001@DP-2"), 0);
        QCOMPARE(findMonitor(alone, "DEL-A0B4-00000001@DP-1"), -1);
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
