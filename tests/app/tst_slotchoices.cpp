// The slots as the settings file keeps them: a choice goes with its monitor,
// files written before monitors were told apart take the monitors of the
// first run and keep them, and the state book announces a loss only once.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QtTest>

#include "guitestenv.h"
#include "app/monitorstates.h"
#include "app/settingsstore.h"
#include "app/slotsettings.h"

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
        QCOMPARE(first[0].path, a);
        QCOMPARE(first[0].identity, QStringLiteral("DEL-1"));
        QCOMPARE(first[1].identity, QStringLiteral("ACR-2"));
        QCOMPARE(first[2].path, c);
        QCOMPARE(first[2].identity, QString());
        QCOMPARE(first[5].path, QString());  // its file is missing; its key keeps it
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
        const SlotChoices second = loadSlotChoices({"ACR-2", "DEL-1", "@DUMMY2"});
        QCOMPARE(second[0].identity, QStringLiteral("DEL-1"));
        QCOMPARE(second[1].identity, QStringLiteral("ACR-2"));
        QCOMPARE(second[2].identity, QString());
        QCOMPARE(slotFor(second, "DEL-1", 1), 0);
        QCOMPARE(slotFor(second, "ACR-2", 0), 1);
        QCOMPARE(slotFor(second, "@DUMMY2", 2), 2);  // by index, as before
    }

    // Which slot a monitor shows and where a new choice goes.
    void choosingFollowsTheMonitor()
    {
        SlotChoices choices;
        choices[0] = {"/p/a.icc", "DEL-1"};
        choices[1] = {"/p/b.icc", ""};       // by index
        choices[2] = {"", "GONE-3"};         // chosen for a monitor whose file went missing
        choices[3] = {"/p/d.icc", "AWAY-4"}; // chosen for a monitor not attached now
        const std::vector<QString> present{"NEW-9", "DEL-1", "GONE-3"};
        // DEL-1 moved to index 1: it shows its own slot, not slot 1.
        QCOMPARE(slotFor(choices, "DEL-1", 1), 0);
        // The monitor at index 0 has no choice by identity; slot 0 belongs to
        // DEL-1, so it shows nothing.
        QCOMPARE(slotFor(choices, "NEW-9", 0), -1);
        QCOMPARE(slotFor(choices, "GONE-3", 2), -1);
        // A new choice: its own slot even without a path, else the slot by
        // index it shows, else a free one (its index first), else one whose
        // monitor is away.
        QCOMPARE(slotToChoose(choices, "GONE-3", 2, present), 2);
        QCOMPARE(slotToChoose(choices, "DEL-1", 1, present), 0);
        QCOMPARE(slotToChoose(choices, "NEW-9", 1, present), 1);
        QCOMPARE(slotToChoose(choices, "NEW-9", 0, present), 4);
        SlotChoices full;
        for (int slot = 0; slot < kMonitorSlots; ++slot)
            full[std::size_t(slot)] = {"/p/x.icc", QStringLiteral("M-%1").arg(slot)};
        QCOMPARE(slotToChoose(full, "NEW-9", 0, {"M-0", "M-1", "NEW-9"}), 2);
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

    // Held, then a failure: announced once; the same failure again or
    // another one is not, until the monitor has been held in between.
    // Failures without a hold before them (a refusal from the start) and
    // absences are never announced.
    void lossAnnouncedOnce()
    {
        MonitorStateBook book;
        const MonitorState held{MonitorCondition::Held, {}};
        const MonitorState refused{MonitorCondition::Refused, "the driver refused its gamma ramp"};
        const MonitorState unusable{MonitorCondition::Unusable, "no vcgt"};
        QVERIFY(!book.record("A", refused));
        QVERIFY(!book.record("A", held));
        QVERIFY(book.record("A", refused));
        QVERIFY(!book.record("A", refused));
        QVERIFY(!book.record("A", unusable));
        QVERIFY(!book.record("A", {MonitorCondition::Absent, {}}));
        QVERIFY(!book.record("A", {MonitorCondition::Applied, {}}));
        QVERIFY(book.record("A", unusable));
        QVERIFY(!book.record("B", {MonitorCondition::Paused, "while mpv runs"}));
        QCOMPARE(describeState(book.state("A")), QStringLiteral("profile unusable (no vcgt)"));
        QCOMPARE(describeState(book.state("B")), QStringLiteral("paused (while mpv runs)"));
        QCOMPARE(describeState(book.state("never seen")), QStringLiteral("not applied yet"));
        QCOMPARE(describeState(stateFromResult({MonitorOutcome::Unchanged, {}}, true)), QStringLiteral("held"));
        QCOMPARE(stateFromResult({MonitorOutcome::DeviceRefused, "x"}, true).condition, MonitorCondition::Refused);
        QCOMPARE(describeState(stateFromResult(
                     {MonitorOutcome::DeviceRefused, "the driver refused its gamma ramp"}, true)),
                 QStringLiteral("refused by the driver (the driver refused its gamma ramp)"));
        QCOMPARE(stateFromResult({MonitorOutcome::NoUsableTable, "x"}, true).condition, MonitorCondition::Unusable);
        // A compositor that gives a held output to another program: a loss
        // like any other, told in its own words.
        const MonitorState withheld = stateFromResult({MonitorOutcome::Withheld, "x"}, true);
        QVERIFY(!book.record("C", held));
        QVERIFY(book.record("C", withheld));
        QCOMPARE(describeState(withheld), QStringLiteral("taken by another program or not supported"));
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
