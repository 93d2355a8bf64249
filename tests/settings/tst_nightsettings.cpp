// The night light's keys: what each stored text means, which texts are
// refused and why (a refused schedule is off, so a bad value never reaches a
// ramp), and that what the window writes reads back as it was.

#include <QtTest>

#include "settings/nightsettings.h"

namespace {

// The defaults with some keys replaced: "key=value" pairs.
NightTexts textsWith(const QStringList &pairs)
{
    // Starting from the defaults lets a row name just the keys it is about. If a key is given
    // twice, the later pair wins.
    NightTexts texts = defaultNightTexts();
    for (const QString &pair : pairs) {
        const QString key = pair.section(QLatin1Char('='), 0, 0);
        bool found = false;
        for (const NightKeyEntry &entry : kNightKeys)
            if (key == QLatin1String(entry.key.name)) {
                // Takes everything after the first "=", so a value may hold further "=" signs, and
                // its blanks stay: "night_mode= sun " stores " sun ".
                texts[static_cast<std::size_t>(entry.which)] = pair.section(QLatin1Char('='), 1).toStdString();
                found = true;
            }
        // qFatal ends the whole program, so a misspelt key in a row cannot go by as a test of the
        // defaults.
        if (!found)
            qFatal("no night key %s", qPrintable(key));
    }
    return texts;
}

}  // namespace

// These tests touch no settings file. Key texts go through nightSettingsFromTexts, and the result
// is judged by its problem text, its schedule and the temperature that temperatureWithOverride
// gives for a chosen moment. The stored form is checked in the other direction through
// nightTextsFrom.
class TestNightSettings : public QObject {
    Q_OBJECT

private slots:
    void defaultsAreOff()
    {
        const NightSettings read = nightSettingsFromTexts(defaultNightTexts());
        QVERIFY2(read.problem.empty(), read.problem.c_str());
        QCOMPARE(read.schedule.mode, NightMode::Off);
        QCOMPARE(read.schedule.nightTemperature, 4500);
        QCOMPARE(read.schedule.dayTemperature, 6500);
        QCOMPARE(read.schedule.transitionMinutes, 30);
        // Times of day are minutes since midnight: 21:00 is 1260 and 7:00 is 420.
        QCOMPARE(read.schedule.nightStartMinute, 21 * 60);
        QCOMPARE(read.schedule.nightEndMinute, 7 * 60);
        QVERIFY(!read.override);
    }

    void texts_data()
    {
        QTest::addColumn<QStringList>("pairs");
        QTest::addColumn<QString>("problem");  // a part of it; empty: none
        QTest::addColumn<int>("mode");         // as read (a refused schedule is off)
        QTest::newRow("fixed times") << QStringList{"night_mode=fixed", "night_start=22:15", "night_end=06:05"}
                                     << "" << int(NightMode::FixedTimes);
        QTest::newRow("sun, signed degrees with a point")
            << QStringList{"night_mode=sun", "night_latitude=-33.87", "night_longitude=+151.21"} << ""
            << int(NightMode::SunsetToSunrise);
        // textsWith hands the blanks on as they are, so it is the parser that must ignore them,
        // for words and for numbers.
        QTest::newRow("blanks around values") << QStringList{"night_mode= sun ", "night_temperature= 3400"} << ""
                                              << int(NightMode::SunsetToSunrise);
        QTest::newRow("unknown mode") << QStringList{"night_mode=auto"} << "mode" << int(NightMode::Off);
        QTest::newRow("latitude beyond the pole")
            << QStringList{"night_mode=sun", "night_latitude=90.5"} << "latitude must lie" << int(NightMode::Off);
        QTest::newRow("longitude beyond 180")
            << QStringList{"night_mode=sun", "night_longitude=-180.01"} << "longitude must lie" << int(NightMode::Off);
        // The text must be refused as a whole. A parser that stops at the first character it
        // cannot use would take 51 and place the user half a degree off.
        QTest::newRow("a decimal comma is no number")
            << QStringList{"night_mode=sun", "night_latitude=51,5"} << "latitude" << int(NightMode::Off);
        // Common number parsers accept "nan", and each ordering comparison with it is false, so a
        // check of the form "below -180 or above 180" would let it through.
        QTest::newRow("not a number") << QStringList{"night_mode=sun", "night_longitude=nan"} << "longitude"
                                      << int(NightMode::Off);
        // One below the lowest temperature accepted; roundTrip stores 1000 and 25000, the two
        // limits themselves, and expects no problem.
        QTest::newRow("night below the table")
            << QStringList{"night_mode=fixed", "night_temperature=999"} << "between 1000 K and 25000 K"
            << int(NightMode::Off);
        QTest::newRow("day above the table")
            << QStringList{"night_mode=fixed", "day_temperature=25001"} << "day temperature" << int(NightMode::Off);
        QTest::newRow("kelvin with a unit") << QStringList{"night_mode=fixed", "night_temperature=3400K"}
                                            << "night temperature" << int(NightMode::Off);
        QTest::newRow("a time past midnight")
            << QStringList{"night_mode=fixed", "night_start=24:00"} << "start" << int(NightMode::Off);
        QTest::newRow("a time without minutes")
            << QStringList{"night_mode=fixed", "night_end=7"} << "end" << int(NightMode::Off);
        // Only the start is set here. The default end is 7:00, so start and end both come to
        // minute 420.
        QTest::newRow("a night that starts as it ends")
            << QStringList{"night_mode=fixed", "night_start=7:00"} << "same time" << int(NightMode::Off);
        QTest::newRow("a transition too long")
            << QStringList{"night_mode=fixed", "night_transition_minutes=241"} << "transition" << int(NightMode::Off);
        QTest::newRow("a negative transition")
            << QStringList{"night_mode=fixed", "night_transition_minutes=-1"} << "transition" << int(NightMode::Off);
        // The fixed mode is valid by itself; a bad text in the switch's key still turns the whole
        // schedule off.
        QTest::newRow("a switch that is neither on nor off")
            << QStringList{"night_mode=fixed", "night_override=yes"} << "switch" << int(NightMode::Off);
    }

    // The mode travels as an int because a test column needs a type Qt's meta-object system knows.
    // A row with an empty problem expects no message; otherwise the message must contain the given
    // part.
    void texts()
    {
        QFETCH(QStringList, pairs);
        QFETCH(QString, problem);
        QFETCH(int, mode);
        const NightSettings read = nightSettingsFromTexts(textsWith(pairs));
        if (problem.isEmpty())
            QVERIFY2(read.problem.empty(), read.problem.c_str());
        else
            QVERIFY2(QString::fromStdString(read.problem).contains(problem), read.problem.c_str());
        QCOMPARE(int(read.schedule.mode), mode);
        // Whatever was refused, nothing but the neutral temperature comes of it.
        if (!problem.isEmpty())
            QCOMPARE(temperatureWithOverride(read.schedule, read.override, 0), kNeutralTemperature);
    }

    // The switch: on or off until a moment, or until switched again; a
    // night temperature that cannot be used never shows through it.
    void theSwitch()
    {
        // No night_mode is given, so the schedule is off and the switch alone decides. The end is
        // exclusive: at 999 the light is still on at the default 4500 K, at 1000 the schedule is
        // back, which being off means the neutral temperature.
        NightSettings read = nightSettingsFromTexts(textsWith({"night_override=on", "night_override_until=1000"}));
        QVERIFY(read.problem.empty());
        // The test for an override comes first, since reading through an empty optional is
        // undefined.
        QVERIFY(read.override && read.override->on && read.override->until == std::time_t(1000));
        QCOMPARE(temperatureWithOverride(read.schedule, read.override, 999), 4500);
        QCOMPARE(temperatureWithOverride(read.schedule, read.override, 1000), kNeutralTemperature);
        // Without night_override_until the switch has no end, so even a moment decades on still
        // shows the night temperature.
        read = nightSettingsFromTexts(textsWith({"night_override=on"}));
        QVERIFY(read.override && !read.override->until);
        QCOMPARE(temperatureWithOverride(read.schedule, read.override, 2000000000), 4500);
        // 500 K lies below the accepted range. The switch is on and must not bring that value to
        // the screen, hence the neutral temperature.
        read = nightSettingsFromTexts(textsWith({"night_override=on", "night_temperature=500"}));
        QVERIFY(!read.problem.empty());
        QCOMPARE(temperatureWithOverride(read.schedule, read.override, 0), kNeutralTemperature);
    }

    // A switch saved while a schedule runs has an end still to come, read
    // back after a restart, and the schedule takes over there; a switch
    // without an end (made while no schedule ran) gives way to a schedule
    // that is on.
    void theSwitchHandsBackToTheSchedule_data()
    {
        QTest::addColumn<QStringList>("schedule");
        QTest::addColumn<qint64>("switchedAt");
        const QStringList mcMurdo{"night_mode=sun", "night_latitude=-77.85", "night_longitude=166.67"};
        QTest::newRow("McMurdo, 5990 K and rising, the next turn days away")
            << mcMurdo << qint64(1729602000);  // 2024-10-22 13:00 UTC
        // The sun does not set there for weeks around this date, so the end of the switch cannot
        // be found by looking at the next day or two.
        QTest::newRow("McMurdo, midnight sun") << mcMurdo << qint64(1734786000);  // 2024-12-21 13:00 UTC
        // 2024-03-05 12:00 UTC, with the default night from 21:00 to 7:00.
        QTest::newRow("fixed times, midday") << QStringList{"night_mode=fixed"} << qint64(1709640000);
    }
    // Each switch goes the way it would over a restart: overrideFrom picks its end, nightTextsFrom
    // turns it into texts, and nightSettingsFromTexts reads them back. The temperature is then
    // asked for on both sides of that end.
    void theSwitchHandsBackToTheSchedule()
    {
        QFETCH(QStringList, schedule);
        QFETCH(qint64, switchedAt);
        const auto now = static_cast<std::time_t>(switchedAt);
        const NightSettings settings = nightSettingsFromTexts(textsWith(schedule));
        QVERIFY2(settings.problem.empty(), settings.problem.c_str());
        for (const bool on : {true, false}) {
            const NightTexts saved = nightTextsFrom(settings.schedule, overrideFrom(settings.schedule, on, now));
            QVERIFY(!saved[static_cast<std::size_t>(NightKey::OverrideUntil)].empty());
            const NightSettings read = nightSettingsFromTexts(saved);
            QVERIFY(read.override && read.override->until);
            const std::time_t until = *read.override->until;
            QVERIFY(until > now);
            // One second before the end the switch still rules. Switched off means the neutral
            // temperature, not the schedule's day temperature.
            QCOMPARE(temperatureWithOverride(read.schedule, read.override, until - 1),
                     on ? read.schedule.nightTemperature : kNeutralTemperature);
            // From the end itself onwards the answer must be the schedule's own, whatever that is
            // at that moment.
            QCOMPARE(temperatureWithOverride(read.schedule, read.override, until), temperatureAt(read.schedule, until));
        }
        const NightSettings endless = nightSettingsFromTexts(textsWith(schedule + QStringList{"night_override=on"}));
        // Makes the next comparison mean something: if the schedule gave the night temperature
        // now, an endless switch that was wrongly obeyed would look the same as one that gave way.
        QVERIFY(temperatureAt(endless.schedule, now) != endless.schedule.nightTemperature);
        QCOMPARE(temperatureWithOverride(endless.schedule, endless.override, now), temperatureAt(endless.schedule, now));
    }

    // What the window writes reads back as it was.
    void roundTrip()
    {
        NightSchedule schedule;
        schedule.mode = NightMode::FixedTimes;
        schedule.nightStartMinute = 23 * 60 + 5;
        schedule.nightEndMinute = 5 * 60 + 45;
        // The whole-degree part is zero, so the minus sign is easily lost if degrees and fraction
        // are handled apart.
        schedule.latitude = -0.1;
        // Rounded to four decimals or fewer this would become 180, so the comparison below shows
        // whether enough digits are stored.
        schedule.longitude = 179.99999;
        schedule.transitionMinutes = 0;
        schedule.nightTemperature = 1000;
        schedule.dayTemperature = 25000;
        // A switch to off with an end, which must stay distinct from having no switch at all.
        const NightOverride switched{false, 1767225600};
        const NightTexts texts = nightTextsFrom(schedule, switched);
        // Minutes are padded to two digits and hours are not: 1385 becomes "23:05" and 345 becomes
        // "5:45".
        QCOMPARE(texts[static_cast<std::size_t>(NightKey::Start)], std::string("23:05"));
        QCOMPARE(texts[static_cast<std::size_t>(NightKey::End)], std::string("5:45"));
        const NightSettings read = nightSettingsFromTexts(texts);
        QVERIFY2(read.problem.empty(), read.problem.c_str());
        QCOMPARE(read.schedule.mode, schedule.mode);
        QCOMPARE(read.schedule.nightStartMinute, schedule.nightStartMinute);
        QCOMPARE(read.schedule.nightEndMinute, schedule.nightEndMinute);
        // QCOMPARE allows doubles a tiny relative difference, about one part in 10^12, so the text
        // has to carry nearly full precision.
        QCOMPARE(read.schedule.latitude, schedule.latitude);
        QCOMPARE(read.schedule.longitude, schedule.longitude);
        QCOMPARE(read.schedule.transitionMinutes, schedule.transitionMinutes);
        QCOMPARE(read.schedule.nightTemperature, schedule.nightTemperature);
        QCOMPARE(read.schedule.dayTemperature, schedule.dayTemperature);
        QVERIFY(read.override && !read.override->on && read.override->until == switched.until);
    }
};

QTEST_APPLESS_MAIN(TestNightSettings)
#include "tst_nightsettings.moc"
