// The slots as the settings file keeps them: a choice goes with its monitor,
// and files written before monitors were told apart take the monitors of the
// first run and keep them.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QtTest>

#include "guitestenv.h"
#include "app/pathtext.h"
#include "display/displaybackend.h"
#include "app/settingsstore.h"
#include "app/slotsettings.h"
#include "qsettingsoracle.h"

namespace {

GuiTestHome *home = nullptr;

QString makeFile(const QString &name)
{
    const QString path = home->root() + "/" + name;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("x");
    return path;
}

// Monitors as an enumeration gives them: identities, each on a connector of
// its own ("DP-<index>"), in index order.
std::vector<MonitorInfo> monitorsNamed(const std::vector<std::string> &identities)
{
    std::vector<MonitorInfo> monitors;
    for (const std::string &identity : identities) {
        MonitorInfo monitor;
        monitor.identity = identity;
        monitor.connectors = {"DP-" + std::to_string(monitors.size())};
        monitors.push_back(monitor);
    }
    return monitors;
}

std::vector<QString> identitiesOf(const std::vector<MonitorInfo> &monitors)
{
    std::vector<QString> identities;
    for (const MonitorInfo &monitor : monitors)
        identities.push_back(QString::fromStdString(monitor.identity));
    return identities;
}

}  // namespace

class SlotChoicesTest : public QObject {
    Q_OBJECT
private slots:
    void init() { QFile::remove(home->settingsPath()); }

    // An older file: paths at indices, no identities. The first run gives
    // each stored path the monitor now at its index, writes that once, and
    // keeps the old keys as they were; a slot past the monitors present
    // stays by index, also at the next start with more monitors.
    void olderFileTakesTheMonitorsOfItsFirstRun()
    {
        const QString a = makeFile("a.icc"), b = makeFile("b.icc"), c = makeFile("c.icc");
        {
            QSettings file = openSettingsFile();
            file.setValue("monitor0", a);
            file.setValue("monitor1", b);
            file.setValue("monitor2", c);
            file.setValue("monitor5", home->root() + "/missing.icc");
        }
        const SlotChoices first = loadSlotChoices({"DEL-1", "ACR-2"});
        QCOMPARE(pathText(first[0].path), a);
        QCOMPARE(first[0].identity, std::string("DEL-1"));
        QCOMPARE(first[1].identity, std::string("ACR-2"));
        QCOMPARE(pathText(first[2].path), c);
        QVERIFY(first[2].identity.empty());
        QVERIFY(first[5].path.empty());  // its file is missing; its key keeps it
        {
            const QSettings file = openSettingsFile();
            QCOMPARE(file.value("monitor0").toString(), a);
            QCOMPARE(file.value("monitor0_id").toString(), QStringLiteral("DEL-1"));
            QCOMPARE(file.value("monitor2_id", "unset").toString(), QString());
            QCOMPARE(file.value("monitor5").toString(), home->root() + "/missing.icc");
            QVERIFY(!file.contains("monitor3_id"));
        }
        // Next start, the monitors in another order and one more: nothing is
        // guessed again.
        const std::vector<MonitorInfo> now = monitorsNamed({"ACR-2", "DEL-1", "@DUMMY2"});
        const SlotChoices second = loadSlotChoices(identitiesOf(now));
        QCOMPARE(second[0].identity, std::string("DEL-1"));
        QCOMPARE(second[1].identity, std::string("ACR-2"));
        QVERIFY(second[2].identity.empty());
        const MonitorSlots table(second, now);
        QCOMPARE(table.slotOf(1), 0);
        QCOMPARE(table.slotOf(0), 1);
        QCOMPARE(table.slotOf(2), 2);  // by index, as before
    }

    // Which slot a monitor shows and where a new choice goes.
    void choosingFollowsTheMonitor()
    {
        SlotChoices choices;
        choices[0] = {"/p/a.icc", "DEL-1"};
        choices[1] = {"/p/b.icc", ""};       // by index
        choices[2] = {"", "GONE-3"};         // chosen for a monitor whose file went missing
        choices[3] = {"/p/d.icc", "AWAY-4"}; // chosen for a monitor not attached now
        const std::vector<MonitorInfo> present = monitorsNamed({"NEW-9", "DEL-1", "GONE-3"});
        const MonitorSlots table(choices, present);
        // DEL-1 moved to index 1: it shows its own slot, not slot 1, whose
        // monitor by index is taken; slot 1 goes nowhere.
        QCOMPARE(table.slotOf(1), 0);
        QCOMPARE(table.monitorOf(1), -1);
        QVERIFY(!table.monitorAbsent(1));
        // The monitor at index 0 has no choice by identity; slot 0 belongs to
        // DEL-1, so it shows nothing.
        QCOMPARE(table.slotOf(0), -1);
        QCOMPARE(table.slotOf(2), -1);
        QVERIFY(table.monitorAbsent(3));
        QCOMPARE(table.monitorOf(3), -1);
        // A new choice: the slot it shows, else its own slot without a path,
        // else a free one (its index first), else one whose monitor is away.
        QCOMPARE(slotToChoose(choices, table, 2, present), 2);
        QCOMPARE(slotToChoose(choices, table, 1, present), 0);
        QCOMPARE(slotToChoose(choices, table, 0, present), 4);
        SlotChoices byIndex = choices;
        byIndex[0] = {};
        QCOMPARE(slotToChoose(byIndex, MonitorSlots(byIndex, present), 1, present), 1);
        SlotChoices full;
        for (int slot = 0; slot < kMonitorSlots; ++slot)
            full[std::size_t(slot)] = {"/p/x.icc", "M-" + std::to_string(slot)};
        const std::vector<MonitorInfo> three = monitorsNamed({"M-0", "M-1", "NEW-9"});
        QCOMPARE(slotToChoose(full, MonitorSlots(full, three), 2, three), 2);
    }

    // Two monitors of one model that carry the same serial: each is told
    // apart by its connector, and each keeps its own slot, whether the
    // file had no identities yet or an earlier version gave both slots the
    // twins' common one. The table every row and every pass reads gives each
    // twin its own slot, the pass asks for the twin's exact identity, and a
    // new choice for the second twin goes to the second slot.
    void twinsKeepTheirOwnSlots_data()
    {
        QTest::addColumn<QString>("storedIdentity0");
        QTest::addColumn<QString>("storedIdentity1");
        QTest::newRow("older file, no identities") << QString() << QString();
        QTest::newRow("both slots given the twins' common identity")
            << "GVX-1001-00000457" << "GVX-1001-00000457";
        QTest::newRow("twins stored by connector") << "GVX-1001-00000457@DP-0" << "GVX-1001-00000457@DP-1";
    }
    void twinsKeepTheirOwnSlots()
    {
        QFETCH(QString, storedIdentity0);
        QFETCH(QString, storedIdentity1);
        const QString left = makeFile("left.icc"), right = makeFile("right.icc");
        {
            QSettings file = openSettingsFile();
            file.setValue("monitor0", left);
            file.setValue("monitor1", right);
            if (!storedIdentity0.isEmpty()) {
                file.setValue("monitor0_id", storedIdentity0);
                file.setValue("monitor1_id", storedIdentity1);
            }
        }
        const std::vector<MonitorInfo> twins =
            monitorsNamed({"GVX-1001-00000457@DP-0", "GVX-1001-00000457@DP-1"});
        const SlotChoices choices = loadSlotChoices(identitiesOf(twins));
        if (storedIdentity0.isEmpty())
            QVERIFY(choices[0].identity != choices[1].identity);
        const MonitorSlots table(choices, twins);
        QCOMPARE(table.slotOf(0), 0);
        QCOMPARE(table.slotOf(1), 1);
        QCOMPARE(table.identityOf(0), std::string("GVX-1001-00000457@DP-0"));
        QCOMPARE(table.identityOf(1), std::string("GVX-1001-00000457@DP-1"));
        QCOMPARE(slotToChoose(choices, table, 1, twins), 1);
        QCOMPARE(slotToChoose(choices, table, 0, twins), 0);

        // The first twin away: the second, alone, is known by the common
        // identity. Stored by connector, it keeps its own slot; where both
        // slots hold the common identity, nothing tells them apart but
        // their order.
        std::vector<MonitorInfo> second = monitorsNamed({"GVX-1001-00000457"});
        second[0].connectors = {"DP-1"};
        const MonitorSlots alone(choices, second);
        QCOMPARE(alone.slotOf(0), storedIdentity0 == "GVX-1001-00000457" ? 0 : 1);
    }

    // Adoption never gives one identity to two slots: monitors that an
    // enumeration could not tell apart leave their slots by index.
    void adoptionGivesAnIdentityOnce()
    {
        const QString a = makeFile("a.icc"), b = makeFile("b.icc"), c = makeFile("c.icc");
        {
            QSettings file = openSettingsFile();
            file.setValue("monitor0", a);
            file.setValue("monitor1", b);
            file.setValue("monitor2", c);
        }
        const SlotChoices choices = loadSlotChoices({"SAME", "SAME", "OTHER"});
        QVERIFY(choices[0].identity.empty());
        QVERIFY(choices[1].identity.empty());
        QCOMPARE(choices[2].identity, std::string("OTHER"));
        const MonitorSlots table(choices, monitorsNamed({"SAME", "SAME", "OTHER"}));
        QCOMPARE(table.slotOf(0), 0);
        QCOMPARE(table.slotOf(1), 1);
        QCOMPARE(table.slotOf(2), 2);
    }

    // What the window saves: paths with identities; an empty slot leaves
    // its keys alone.
    void savedWithIdentities()
    {
        {
            QSettings file = openSettingsFile();
            file.setValue("monitor4", "/kept/path.icc");
            file.setValue("monitor4_id", "KEPT-4");
        }
        SlotChoices choices;
        choices[1] = {"/p/b.icc", "DEL-1"};
        saveWindowState(choices, true, false);
        saveSlotChoice(7, {"/p/h.icc", "@HDMI-1"});
        const QSettings file = openSettingsFile();
        QCOMPARE(file.value("monitor1").toString(), QStringLiteral("/p/b.icc"));
        QCOMPARE(file.value("monitor1_id").toString(), QStringLiteral("DEL-1"));
        QCOMPARE(file.value("monitor4_id").toString(), QStringLiteral("KEPT-4"));
        QCOMPARE(file.value("monitor7_id").toString(), QStringLiteral("@HDMI-1"));
        QCOMPARE(file.value("lock").toString(), QStringLiteral("1"));
    }
};

int main(int argc, char **argv)
{
    GuiTestHome testHome;
    home = &testHome;
    QCoreApplication app(argc, argv);
    SlotChoicesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_slotchoices.moc"
