// Each monitor's state in words, the once-only announcement of a held
// monitor that fails, and text from outside cut to one line as the window
// cuts it.
#include <QCoreApplication>
#include <QtTest>

#include <string>

#include "app/outsidetext.h"
#include "display/displaybackend.h"
#include "lock/monitorstates.h"

class MonitorStatesTest : public QObject {
    Q_OBJECT
private slots:
    // Text from outside on its way to a keeper's line or a tooltip: the core's
    // UTF-8 cut agrees with the window's own on text of the basic plane, and
    // never splits a character elsewhere.
    void outsideLineAsTheWindowCutsIt_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("plain") << QByteArray("DELL U2720Q");
        QTest::newRow("controls") << QByteArray("a\tb\nc\rd\x7f" "e");
        QTest::newRow("C1 control") << QByteArray("a\xc2\x85" "b\xc2\xa0" "c");
        QTest::newRow("line separators") << QByteArray("a\xe2\x80\xa8" "b\xe2\x80\xa9" "c");
        QTest::newRow("200 characters") << QByteArray(200, 'x');
        QTest::newRow("201 characters") << QByteArray(201, 'x');
        QTest::newRow("long, two-byte") << QString(300, QChar(0xe9)).toUtf8();
        QTest::newRow("long, three-byte") << QString(250, QChar(0x4e2d)).toUtf8();
        QTest::newRow("empty") << QByteArray();
    }
    void outsideLineAsTheWindowCutsIt()
    {
        QFETCH(QByteArray, text);
        const std::string line = outsideLine(text.toStdString());
        QCOMPARE(QByteArray::fromStdString(line), outsideText(QString::fromUtf8(text)).toUtf8());
    }

    void outsideLineNeverSplitsACharacter()
    {
        // An astral character at the cut, and bytes that are no UTF-8 at all.
        const std::string emoji = "\xf0\x9f\x98\x80";
        std::string text(198, 'x');
        for (int i = 0; i < 5; ++i)
            text += emoji;
        const std::string cut = outsideLine(text);
        QCOMPARE(cut, std::string(198, 'x') + emoji + "\xe2\x80\xa6");
        const std::string broken = outsideLine(std::string(150, 'x') + "\xff\xc3(\xe2\x82" + std::string(100, 'y'));
        QVERIFY(QString::fromUtf8(broken.data(), qsizetype(broken.size())).endsWith(QChar(0x2026)));
        QVERIFY(broken.find('\n') == std::string::npos);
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
        QVERIFY(!book.record("A", refused).announce);
        QVERIFY(!book.record("A", held).announce);
        QVERIFY(book.record("A", refused).announce);
        QVERIFY(!book.record("A", refused).announce);
        QVERIFY(!book.record("A", unusable).announce);
        QVERIFY(!book.record("A", {MonitorCondition::Absent, {}}).announce);
        QVERIFY(!book.record("A", {MonitorCondition::Applied, {}}).announce);
        QVERIFY(book.record("A", unusable).announce);
        QVERIFY(!book.record("B", {MonitorCondition::Paused, "while mpv runs"}).announce);
        QCOMPARE(describeState(book.state("A")), std::string("profile unusable (no vcgt)"));
        QCOMPARE(describeState(book.state("B")), std::string("paused (while mpv runs)"));
        QCOMPARE(describeState(book.state("never seen")), std::string("not applied yet"));
        QCOMPARE(describeState(stateFromResult({MonitorOutcome::Unchanged, {}}, true)), std::string("held"));
        QCOMPARE(stateFromResult({MonitorOutcome::DeviceRefused, "x"}, true).condition, MonitorCondition::Refused);
        QCOMPARE(describeState(stateFromResult(
                     {MonitorOutcome::DeviceRefused, "the driver refused its gamma ramp"}, true)),
                 std::string("refused by the driver (the driver refused its gamma ramp)"));
        QCOMPARE(stateFromResult({MonitorOutcome::NoUsableTable, "x"}, true).condition, MonitorCondition::Unusable);
        // A compositor that gives a held output to another program: a loss
        // like any other, told in its own words.
        const MonitorState withheld =
            stateFromResult({MonitorOutcome::Withheld, MonitorContext::kWithheldReason}, true);
        QVERIFY(!book.record("C", held).announce);
        QVERIFY(book.record("C", withheld).announce);
        QCOMPARE(describeState(withheld), std::string("taken by another program or not supported"));
        // A compositor that may also keep it for a profile of its own says so.
        const std::string hinted = std::string(MonitorContext::kWithheldReason) + "; Hyprland applies a colour profile";
        QCOMPARE(describeState(stateFromResult({MonitorOutcome::Withheld, hinted}, true)), hinted);
        // A desktop that would not take the profile is a loss in its words.
        const MonitorState notAssigned = stateFromResult({MonitorOutcome::DesktopRefused, "colord: no"}, true);
        QVERIFY(!book.record("D", held).announce);
        QVERIFY(book.record("D", notAssigned).announce);
        QCOMPARE(describeState(notAssigned), std::string("not assigned by the desktop (colord: no)"));
    }

    // The lock put its profile back after the desktop's colour settings
    // assigned another: said once per monitor however often it recurs; a
    // success's other notes are no news.
    void replacementAnnouncedOnce()
    {
        MonitorStateBook book;
        const MonitorState replaced = stateFromResult({MonitorOutcome::Written, DesktopColour::kReplacedNote}, true);
        const MonitorState held = stateFromResult({MonitorOutcome::Unchanged, {}}, true);
        QCOMPARE(describeState(replaced),
                 std::string("held (the desktop's colour settings assigned another profile)"));
        QVERIFY(!book.record("A", held).announce);
        QVERIFY(book.record("A", replaced).announce);
        QVERIFY(book.record("A", held).changed);
        const MonitorStateBook::Recorded again = book.record("A", replaced);
        QVERIFY(!again.announce);
        QVERIFY(!again.changed);
        QCOMPARE(describeState(again.state), std::string("held"));
        QVERIFY(book.record("B", replaced).announce);
        QCOMPARE(describeState(stateFromResult({MonitorOutcome::Written, "its ramp cannot be read back to check it"},
                                               true)),
                 std::string("held"));
    }
};

QTEST_GUILESS_MAIN(MonitorStatesTest)
#include "tst_monitorstates.moc"
