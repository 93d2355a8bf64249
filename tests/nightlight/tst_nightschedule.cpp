// The night light's schedule: which temperature a moment gets, how a
// transition steps, when the next change comes, and which settings are
// refused. Fixed times are local clock times, so every test sets the time
// zone itself (UTC, or a POSIX rule that needs no zone database).

#include <QtTest>

#include <cmath>
#include <ctime>
#include <limits>
#include <set>

#include "nightlight/schedule.h"
#include "nightlight/sun.h"

Q_DECLARE_METATYPE(NightSchedule)

namespace {

// Central Europe: UTC+1, and UTC+2 from the last Sunday of March to the
// last Sunday of October.
constexpr const char *kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";
// New Zealand, whose clocks the stations at McMurdo keep: UTC+12, and UTC+13
// from the last Sunday of September to the first Sunday of April.
constexpr const char *kNewZealand = "NZST-12NZDT,M9.5.0,M4.1.0/3";

void useTimeZone(const char *zone)
{
    qputenv("TZ", zone);
    tzset();
}

std::time_t utc(const QString &text)
{
    QDateTime moment = QDateTime::fromString(text, "yyyy-MM-dd HH:mm:ss");
    moment.setTimeZone(QTimeZone::utc());
    return static_cast<std::time_t>(moment.toSecsSinceEpoch());
}

QString utcText(std::time_t moment)
{
    return QDateTime::fromSecsSinceEpoch(moment, QTimeZone::utc()).toString("yyyy-MM-dd HH:mm:ss");
}

NightSchedule fixedNight(int start, int end, int transition = 30)
{
    NightSchedule schedule;
    schedule.mode = NightMode::FixedTimes;
    schedule.nightStartMinute = start;
    schedule.nightEndMinute = end;
    schedule.transitionMinutes = transition;
    return schedule;
}

NightSchedule sunsetToSunrise(double latitude, double longitude)
{
    NightSchedule schedule;
    schedule.mode = NightMode::SunsetToSunrise;
    schedule.latitude = latitude;
    schedule.longitude = longitude;
    return schedule;
}

const NightSchedule kMcMurdo = sunsetToSunrise(-77.85, 166.67);
const NightSchedule kTromso = sunsetToSunrise(69.6492, 18.9553);

}  // namespace

class NightScheduleTest : public QObject {
    Q_OBJECT

private slots:
    void init() { useTimeZone("UTC"); }
    void cleanupTestCase() { useTimeZone("UTC"); }

    void defaults()
    {
        const NightSchedule schedule;
        QCOMPARE(schedule.mode, NightMode::Off);
        QCOMPARE(schedule.transitionMinutes, 30);
        QCOMPARE(schedule.nightTemperature, 4500);
        QCOMPARE(schedule.dayTemperature, 6500);
        QVERIFY(schedule.validate().empty());
    }

    // Moments across a day with a night from 21:00 to 7:00 (30 minutes of
    // transition from each), 4500 K at night and 6500 K by day; the same
    // night crossing midnight in another time zone, summer and winter; a
    // night within one day; no transition at all.
    void fixedTimes_data()
    {
        QTest::addColumn<NightSchedule>("schedule");
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("moment");  // UTC
        QTest::addColumn<int>("kelvin");
        const NightSchedule evening = fixedNight(21 * 60, 7 * 60);
        const struct {
            const char *moment;
            int kelvin;
        } day[] = {
            {"00:00:00", 4500}, {"03:00:00", 4500}, {"06:59:59", 4500}, {"07:00:00", 4500}, {"07:00:05", 4510},
            {"07:15:00", 5500}, {"07:29:59", 6500}, {"07:30:00", 6500}, {"12:00:00", 6500}, {"20:59:59", 6500},
            {"21:00:00", 6500}, {"21:00:04", 6500}, {"21:00:05", 6490}, {"21:06:00", 6100}, {"21:15:00", 5500},
            {"21:30:00", 4500}, {"23:59:59", 4500},
        };
        for (const auto &row : day)
            QTest::addRow("UTC, %s", row.moment)
                << evening << QByteArray("UTC") << QString("2024-03-05 %1").arg(row.moment) << row.kelvin;

        // 21:15 local is 20:15 UTC in winter and 19:15 UTC in summer.
        QTest::newRow("Central Europe, winter evening")
            << evening << QByteArray(kCentralEurope) << "2024-01-10 20:15:00" << 5500;
        QTest::newRow("Central Europe, winter, 21:15 UTC is 22:15 there")
            << evening << QByteArray(kCentralEurope) << "2024-01-10 21:15:00" << 4500;
        QTest::newRow("Central Europe, summer evening")
            << evening << QByteArray(kCentralEurope) << "2024-07-10 19:15:00" << 5500;
        QTest::newRow("Central Europe, summer morning, 5:30 UTC is 7:30 there")
            << evening << QByteArray(kCentralEurope) << "2024-07-10 05:30:00" << 6500;
        QTest::newRow("Central Europe, the night the clocks go forward")
            << evening << QByteArray(kCentralEurope) << "2024-03-31 02:00:00" << 4500;
        QTest::newRow("Central Europe, the morning after it (7:15 CEST)")
            << evening << QByteArray(kCentralEurope) << "2024-03-31 05:15:00" << 5500;

        const NightSchedule smallHours = fixedNight(60, 5 * 60);
        QTest::newRow("night within the day, before it")
            << smallHours << QByteArray("UTC") << "2024-03-05 00:30:00" << 6500;
        QTest::newRow("night within the day, in it")
            << smallHours << QByteArray("UTC") << "2024-03-05 03:00:00" << 4500;
        QTest::newRow("night within the day, after it")
            << smallHours << QByteArray("UTC") << "2024-03-05 12:00:00" << 6500;

        const NightSchedule sudden = fixedNight(22 * 60 + 30, 6 * 60 + 45, 0);
        QTest::newRow("no transition, just before") << sudden << QByteArray("UTC") << "2024-03-05 22:29:59" << 6500;
        QTest::newRow("no transition, at the start") << sudden << QByteArray("UTC") << "2024-03-05 22:30:00" << 4500;
        QTest::newRow("no transition, at the end") << sudden << QByteArray("UTC") << "2024-03-06 06:45:00" << 6500;

        // A night of ten minutes with a transition of thirty: the morning
        // turns back from where the evening had got to, with no jump.
        const NightSchedule shortNight = fixedNight(21 * 60, 21 * 60 + 10);
        QTest::newRow("short night, evening under way")
            << shortNight << QByteArray("UTC") << "2024-03-05 21:09:00" << 5900;
        QTest::newRow("short night, turned back at once")
            << shortNight << QByteArray("UTC") << "2024-03-05 21:10:00" << 5830;
        QTest::newRow("short night, over") << shortNight << QByteArray("UTC") << "2024-03-05 21:40:00" << 6500;
    }
    void fixedTimes()
    {
        QFETCH(NightSchedule, schedule);
        QFETCH(QByteArray, zone);
        QFETCH(QString, moment);
        QFETCH(int, kelvin);
        useTimeZone(zone.constData());
        QCOMPARE(temperatureAt(schedule, utc(moment)), kelvin);
    }

    // Second by second through both transitions: monotonic, in steps of
    // exactly 10 K (every step taken once), the ends reached exactly and
    // held. With ends that are no multiple of 10, the steps in between
    // still are, and the end is the end temperature itself.
    void transitionSteps_data()
    {
        QTest::addColumn<int>("night");
        QTest::addColumn<int>("day");
        QTest::addColumn<int>("transition");
        QTest::newRow("4500 to 6500 K, 30 min") << 4500 << 6500 << 30;
        QTest::newRow("3400 to 6500 K, 5 min: faster than 10 K a second") << 3400 << 6500 << 5;
        QTest::newRow("4537 to 6503 K, 60 min") << 4537 << 6503 << 60;
        QTest::newRow("warmer by day, 1000 to 25000 K") << 25000 << 1000 << 240;
    }
    void transitionSteps()
    {
        QFETCH(int, night);
        QFETCH(int, day);
        QFETCH(int, transition);
        NightSchedule schedule = fixedNight(21 * 60, 7 * 60, transition);
        schedule.nightTemperature = night;
        schedule.dayTemperature = day;
        QVERIFY(schedule.validate().empty());
        // Steps of 10 K are all taken when the transition has a second for
        // each; a faster one skips some, never more than it moves a second.
        const int seconds = transition * 60;
        const bool everyStep = seconds * 10 >= std::abs(day - night);
        const int largestStep = everyStep ? 10 : (std::abs(day - night) / seconds / 10 + 2) * 10;
        for (const auto &[start, from, to] :
             {std::tuple{utc("2024-03-05 21:00:00"), day, night}, std::tuple{utc("2024-03-06 07:00:00"), night, day}}) {
            const std::time_t end = start + transition * 60;
            QCOMPARE(temperatureAt(schedule, start - 1), from);
            QCOMPARE(temperatureAt(schedule, start), from);
            std::set<int> seen;
            int previous = from;
            for (std::time_t t = start; t <= end + 60; ++t) {
                const int kelvin = temperatureAt(schedule, t);
                const QByteArray at = utcText(t).toLatin1() + ": " + QByteArray::number(kelvin);
                QVERIFY2(to < from ? kelvin <= previous : kelvin >= previous, at);
                QVERIFY2(std::abs(kelvin - previous) <= largestStep, at);
                QVERIFY2(kelvin == from || kelvin == to || kelvin % 10 == 0, at);
                QVERIFY2(t < end || kelvin == to, at);
                seen.insert(kelvin);
                previous = kelvin;
            }
            QCOMPARE(previous, to);
            // Every multiple of 10 strictly between the ends, and the ends.
            const int low = std::min(from, to), high = std::max(from, to);
            const int between = (high - 1) / 10 - low / 10;
            if (everyStep)
                QCOMPARE(int(seen.size()), between + 2);
        }
    }

    // Sunset to sunrise at a place: the transitions start at the sun's
    // times; far east the morning lies on the UTC day before.
    void transitionsAtSunsetAndSunrise_data()
    {
        QTest::addColumn<double>("latitude");
        QTest::addColumn<double>("longitude");
        QTest::addColumn<QString>("date");
        QTest::addColumn<int>("secondsFromSunrise");
        QTest::addColumn<int>("secondsFromSunset");
        QTest::addColumn<int>("kelvin");
        const struct {
            const char *name;
            double latitude, longitude;
            const char *date;
        } places[] = {
            {"London, June", 51.5074, -0.1278, "2024-06-21"},
            {"Sydney, June", -33.8688, 151.2093, "2024-06-21"},
            {"Los Angeles, December", 34.0522, -118.2437, "2024-12-21"},
            {"the equator", 0.0, 0.0, "2024-03-20"},
            {"Tromsø, March", 69.6492, 18.9553, "2024-03-20"},
        };
        // Relative to sunrise (first) or sunset (second, when the first is 0).
        const struct {
            const char *name;
            int fromSunrise, fromSunset, kelvin;
        } moments[] = {
            {"an hour before sunrise", -3600, 0, 4500},
            {"at sunrise", 1, 0, 4500},
            {"a quarter hour after sunrise", 900, 0, 5500},
            {"half an hour after sunrise", 1800, 0, 6500},
            {"midday", 6 * 3600, 0, 6500},
            {"a second before sunset", 0, -1, 6500},
            {"a quarter hour after sunset", 0, 900, 5500},
            {"half an hour after sunset", 0, 1800, 4500},
            {"two hours after sunset", 0, 7200, 4500},
        };
        for (const auto &place : places)
            for (const auto &moment : moments)
                QTest::addRow("%s, %s", place.name, moment.name)
                    << place.latitude << place.longitude << QString(place.date) << moment.fromSunrise
                    << moment.fromSunset << moment.kelvin;
    }
    void transitionsAtSunsetAndSunrise()
    {
        QFETCH(double, latitude);
        QFETCH(double, longitude);
        QFETCH(QString, date);
        QFETCH(int, secondsFromSunrise);
        QFETCH(int, secondsFromSunset);
        QFETCH(int, kelvin);
        const QDate day = QDate::fromString(date, "yyyy-MM-dd");
        const SunTimes sun = sunTimes({day.year(), day.month(), day.day()}, latitude, longitude);
        QCOMPARE(sun.kind, SunTimes::Kind::RisesAndSets);
        const std::time_t moment =
            secondsFromSunrise != 0 ? sun.sunrise + secondsFromSunrise : sun.sunset + secondsFromSunset;
        // Fixed times follow the zone; the sun does not.
        useTimeZone(kCentralEurope);
        QCOMPARE(temperatureAt(sunsetToSunrise(latitude, longitude), moment), kelvin);
    }

    // Where the sun does not set or rise, the day or the night temperature
    // holds all day; at the equator both come every day.
    void polarAndEquator_data()
    {
        QTest::addColumn<double>("latitude");
        QTest::addColumn<QString>("day");
        QTest::addColumn<int>("kelvin");
        QTest::newRow("Tromsø, midnight sun") << 69.6492 << "2024-06-21" << 6500;
        QTest::newRow("Tromsø, midnight sun begun") << 69.6492 << "2024-05-19" << 6500;
        QTest::newRow("Tromsø, polar night") << 69.6492 << "2024-12-21" << 4500;
        QTest::newRow("Tromsø, polar night begun") << 69.6492 << "2024-11-29" << 4500;
        QTest::newRow("north pole, June") << 90.0 << "2024-06-21" << 6500;
        QTest::newRow("south pole, June") << -90.0 << "2024-06-21" << 4500;
    }
    void polarAndEquator()
    {
        QFETCH(double, latitude);
        QFETCH(QString, day);
        QFETCH(int, kelvin);
        const NightSchedule schedule = sunsetToSunrise(latitude, 18.9553);
        const std::time_t midnight = utc(day + " 00:00:00");
        for (std::time_t t = midnight; t < midnight + 86400; t += 600)
            QVERIFY2(temperatureAt(schedule, t) == kelvin, qPrintable(utcText(t)));
        QVERIFY(!nextChange(schedule, midnight));
    }
    void equatorEveryDay()
    {
        const NightSchedule schedule = sunsetToSunrise(0.0, 0.0);
        for (int month = 1; month <= 12; ++month) {
            const QString day = QString("2025-%1-15 ").arg(month, 2, 10, QChar('0'));
            QCOMPARE(temperatureAt(schedule, utc(day + "00:00:00")), 4500);
            QCOMPARE(temperatureAt(schedule, utc(day + "12:00:00")), 6500);
        }
    }

    // Minute by minute over the days where the rules change: the first
    // midnight sun and polar night (a last sunset whose sunrise belongs to
    // a day that has none), the clocks going forward and back. The
    // temperature never moves faster than a transition moves it.
    void noJumpWhereTheRulesChange_data()
    {
        QTest::addColumn<NightSchedule>("schedule");
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("days");
        const NightSchedule tromso = sunsetToSunrise(69.6492, 18.9553);
        QTest::newRow("Tromsø, midnight sun begins") << tromso << QByteArray("UTC") << "2024-05-12 00:00:00" << 10;
        QTest::newRow("Tromsø, midnight sun ends") << tromso << QByteArray("UTC") << "2024-07-20 00:00:00" << 10;
        QTest::newRow("Tromsø, polar night begins") << tromso << QByteArray("UTC") << "2024-11-22 00:00:00" << 10;
        QTest::newRow("Tromsø, polar night ends") << tromso << QByteArray("UTC") << "2024-01-10 00:00:00" << 10;
        QTest::newRow("clocks go forward") << fixedNight(1 * 60 + 30, 2 * 60 + 30) << QByteArray(kCentralEurope)
                                           << "2024-03-29 00:00:00" << 4;
        QTest::newRow("clocks go back") << fixedNight(21 * 60, 2 * 60 + 30) << QByteArray(kCentralEurope)
                                        << "2024-10-25 00:00:00" << 4;
    }
    void noJumpWhereTheRulesChange()
    {
        QFETCH(NightSchedule, schedule);
        QFETCH(QByteArray, zone);
        QFETCH(QString, from);
        QFETCH(int, days);
        useTimeZone(zone.constData());
        // 2000 K in 30 minutes: 67 K a minute, one step more for rounding.
        const int fastest = 80;
        const std::time_t start = utc(from);
        int previous = temperatureAt(schedule, start);
        for (std::time_t t = start + 60; t < start + days * 86400; t += 60) {
            const int kelvin = temperatureAt(schedule, t);
            QVERIFY2(std::abs(kelvin - previous) <= fastest,
                     qPrintable(QString("%1: %2 after %3").arg(utcText(t)).arg(kelvin).arg(previous)));
            previous = kelvin;
        }
    }

    void offAndRefusedGiveNeutral()
    {
        NightSchedule off = fixedNight(21 * 60, 7 * 60);
        off.mode = NightMode::Off;
        NightSchedule refused = sunsetToSunrise(91.0, 0.0);
        for (const NightSchedule &schedule : {off, refused}) {
            for (std::time_t t = utc("2024-03-05 00:00:00"); t < utc("2024-03-06 00:00:00"); t += 900)
                QCOMPARE(temperatureAt(schedule, t), kNeutralTemperature);
            QVERIFY(!nextChange(schedule, utc("2024-03-05 12:00:00")));
        }
    }

    // The next change, worked out by hand for fixed times, and for every
    // moment tried (both modes, in a transition or not): the value there
    // differs and every second before it does not.
    void nextChangeByHand()
    {
        const NightSchedule schedule = fixedNight(21 * 60, 7 * 60);
        const auto next = [&](const char *moment) { return utcText(*nextChange(schedule, utc(moment))); };
        // 6500 - 2000 * t / 1800 drops below 6495 at t = 5 s.
        QCOMPARE(next("2024-03-05 12:00:00"), "2024-03-05 21:00:05");
        // From 6100 K (21:06) to 6090 K: below 6095 past 364.5 s of transition.
        QCOMPARE(next("2024-03-05 21:06:00"), "2024-03-05 21:06:05");
        QCOMPARE(next("2024-03-05 21:30:00"), "2024-03-06 07:00:05");
        QCOMPARE(utcText(*nextChange(fixedNight(21 * 60, 7 * 60, 0), utc("2024-03-05 12:00:00"))),
                 "2024-03-05 21:00:00");
        NightSchedule same = schedule;
        same.nightTemperature = same.dayTemperature;
        QVERIFY(!nextChange(same, utc("2024-03-05 12:00:00")));
    }
    void nextChangeIsTheFirstDifference_data()
    {
        QTest::addColumn<NightSchedule>("schedule");
        QTest::addColumn<QByteArray>("zone");
        QTest::newRow("fixed times, UTC") << fixedNight(21 * 60, 7 * 60) << QByteArray("UTC");
        QTest::newRow("fixed times, Central Europe")
            << fixedNight(22 * 60 + 15, 6 * 60, 45) << QByteArray(kCentralEurope);
        QTest::newRow("short night") << fixedNight(21 * 60, 21 * 60 + 10) << QByteArray("UTC");
        QTest::newRow("London") << sunsetToSunrise(51.5074, -0.1278) << QByteArray("UTC");
        QTest::newRow("Sydney") << sunsetToSunrise(-33.8688, 151.2093) << QByteArray(kCentralEurope);
    }
    void nextChangeIsTheFirstDifference()
    {
        QFETCH(NightSchedule, schedule);
        QFETCH(QByteArray, zone);
        useTimeZone(zone.constData());
        const std::time_t start = utc("2024-06-20 00:00:00");
        for (std::time_t now = start; now < start + 2 * 86400; now += 397) {
            const auto change = nextChange(schedule, now);
            const QByteArray at = utcText(now).toLatin1();
            QVERIFY2(change, at);
            QVERIFY2(*change > now && *change - now < 86400, at);
            const int kelvin = temperatureAt(schedule, now);
            QVERIFY2(temperatureAt(schedule, *change) != kelvin, at);
            // Every second up to a minute before, then a sample of the rest.
            for (std::time_t t = *change - 1; t > now; t -= (*change - t < 60 ? 1 : 601))
                QVERIFY2(temperatureAt(schedule, t) == kelvin, at + " / " + utcText(t).toLatin1());
        }
    }

    // Where a polar day or night begins or ends, the transition of the last
    // turn may still run when the next turn is days away (McMurdo, 13:00 UTC
    // on 22 October 2024: 5990 K and rising). Every moment in a transition
    // has a next change, and wherever one is given it is the first second
    // that differs.
    void nextChangeWherePolarDaysTurn_data()
    {
        QTest::addColumn<NightSchedule>("schedule");
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("days");
        QTest::newRow("McMurdo, midnight sun begins") << kMcMurdo << "2024-10-19 00:00:00" << 4;
        QTest::newRow("McMurdo, midnight sun ends") << kMcMurdo << "2025-02-16 00:00:00" << 4;
        QTest::newRow("McMurdo, polar night begins") << kMcMurdo << "2024-04-22 00:00:00" << 4;
        QTest::newRow("McMurdo, polar night ends") << kMcMurdo << "2024-08-16 00:00:00" << 4;
        QTest::newRow("Tromsø, midnight sun begins") << kTromso << "2024-05-15 00:00:00" << 4;
        QTest::newRow("Tromsø, midnight sun ends") << kTromso << "2024-07-22 00:00:00" << 4;
        QTest::newRow("Tromsø, polar night begins") << kTromso << "2024-11-24 00:00:00" << 4;
        QTest::newRow("Tromsø, polar night ends") << kTromso << "2024-01-12 00:00:00" << 4;
    }
    void nextChangeWherePolarDaysTurn()
    {
        QFETCH(NightSchedule, schedule);
        QFETCH(QString, from);
        QFETCH(int, days);
        const std::time_t start = utc(from);
        for (std::time_t now = start; now < start + days * 86400; now += 397) {
            const int kelvin = temperatureAt(schedule, now);
            const auto change = nextChange(schedule, now);
            const QByteArray at = utcText(now).toLatin1() + " at " + QByteArray::number(kelvin) + " K";
            QVERIFY2(change || kelvin == schedule.dayTemperature || kelvin == schedule.nightTemperature,
                     at + ": in a transition without a next change");
            if (!change)
                continue;
            QVERIFY2(*change > now, at);
            QVERIFY2(temperatureAt(schedule, *change) != kelvin, at);
            for (std::time_t t = *change - 1; t > now; t -= (*change - t < 60 ? 1 : 601))
                QVERIFY2(temperatureAt(schedule, t) == kelvin, at + " / " + utcText(t).toLatin1());
        }
    }
    void theMomentSeenAtMcMurdo()
    {
        const std::time_t seen = utc("2024-10-22 13:00:00");
        QCOMPARE(temperatureAt(kMcMurdo, seen), 5990);
        const auto change = nextChange(kMcMurdo, seen);
        QVERIFY(change);
        QCOMPARE(temperatureAt(kMcMurdo, *change), 6000);
    }

    // The tray's switch always ends at a moment that comes, and the schedule
    // takes over there: in a transition (whose end it lasts to, even where
    // the next turn is days away) and where no change comes at all (the
    // middle of a polar day or night, one temperature all day), where it
    // lasts until the next local midnight.
    void theSwitchAlwaysEnds_data()
    {
        QTest::addColumn<NightSchedule>("schedule");
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("end");  // UTC; empty: where the schedule next settles
        NightSchedule oneTemperature = fixedNight(21 * 60, 7 * 60);
        oneTemperature.nightTemperature = oneTemperature.dayTemperature;
        QTest::newRow("McMurdo, a transition days before the next turn")
            << kMcMurdo << QByteArray(kNewZealand) << "2024-10-22 13:00:00" << "";
        QTest::newRow("McMurdo, midnight sun")
            << kMcMurdo << QByteArray(kNewZealand) << "2024-12-21 13:00:00" << "2024-12-22 11:00:00";
        QTest::newRow("Tromsø, polar night")
            << kTromso << QByteArray(kCentralEurope) << "2024-12-21 12:00:00" << "2024-12-21 23:00:00";
        QTest::newRow("one temperature all day")
            << oneTemperature << QByteArray("UTC") << "2024-03-05 12:00:00" << "2024-03-06 00:00:00";
        QTest::newRow("London, in the evening's transition")
            << sunsetToSunrise(51.5074, -0.1278) << QByteArray("UTC") << "2024-03-05 17:50:00" << "";
    }
    void theSwitchAlwaysEnds()
    {
        QFETCH(NightSchedule, schedule);
        QFETCH(QByteArray, zone);
        QFETCH(QString, now);
        QFETCH(QString, end);
        useTimeZone(zone.constData());
        const std::time_t switchedAt = utc(now);
        for (const bool on : {true, false}) {
            const NightOverride switched = overrideFrom(schedule, on, switchedAt);
            QVERIFY(switched.on == on);
            QVERIFY2(switched.until, "a switch without an end");
            const std::time_t until = *switched.until;
            QVERIFY2(until > switchedAt, qPrintable(utcText(until)));
            if (end.isEmpty()) {
                const int settled = temperatureAt(schedule, until);
                QVERIFY2(settled == schedule.dayTemperature || settled == schedule.nightTemperature,
                         qPrintable(utcText(until)));
            } else {
                QCOMPARE(utcText(until), end);
            }
            QCOMPARE(temperatureWithOverride(schedule, switched, until - 1),
                     on ? schedule.nightTemperature : kNeutralTemperature);
            QCOMPARE(temperatureWithOverride(schedule, switched, until), temperatureAt(schedule, until));
        }
    }

    void validation_data()
    {
        QTest::addColumn<NightSchedule>("schedule");
        QTest::addColumn<QString>("problem");  // a part of the reason; empty when accepted
        const auto with = [](auto change) {
            NightSchedule schedule = fixedNight(21 * 60, 7 * 60);
            change(schedule);
            return schedule;
        };
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("fixed times") << with([](NightSchedule &) {}) << "";
        QTest::newRow("night 1000 K") << with([](NightSchedule &s) { s.nightTemperature = 1000; }) << "";
        QTest::newRow("night 999 K") << with([](NightSchedule &s) { s.nightTemperature = 999; }) << "night temperature";
        QTest::newRow("day 25000 K") << with([](NightSchedule &s) { s.dayTemperature = 25000; }) << "";
        QTest::newRow("day 25001 K") << with([](NightSchedule &s) { s.dayTemperature = 25001; }) << "day temperature";
        QTest::newRow("day 0 K") << with([](NightSchedule &s) { s.dayTemperature = 0; })
                                 << "between 1000 K and 25000 K";
        QTest::newRow("latitude 90") << with([](NightSchedule &s) { s.latitude = 90; }) << "";
        QTest::newRow("latitude -90") << with([](NightSchedule &s) { s.latitude = -90; }) << "";
        QTest::newRow("latitude 90.01") << with([](NightSchedule &s) { s.latitude = 90.01; }) << "latitude";
        QTest::newRow("latitude -91") << with([](NightSchedule &s) { s.latitude = -91; }) << "latitude";
        QTest::newRow("latitude NaN") << with([nan](NightSchedule &s) { s.latitude = nan; }) << "latitude";
        QTest::newRow("longitude 180") << with([](NightSchedule &s) { s.longitude = 180; }) << "";
        QTest::newRow("longitude -180") << with([](NightSchedule &s) { s.longitude = -180; }) << "";
        QTest::newRow("longitude 180.5") << with([](NightSchedule &s) { s.longitude = 180.5; }) << "longitude";
        QTest::newRow("longitude -infinity") << with([inf](NightSchedule &s) { s.longitude = -inf; }) << "longitude";
        QTest::newRow("transition 0") << with([](NightSchedule &s) { s.transitionMinutes = 0; }) << "";
        QTest::newRow("transition 240") << with([](NightSchedule &s) { s.transitionMinutes = 240; }) << "";
        QTest::newRow("transition -1") << with([](NightSchedule &s) { s.transitionMinutes = -1; }) << "transition";
        QTest::newRow("transition 241") << with([](NightSchedule &s) { s.transitionMinutes = 241; }) << "transition";
        QTest::newRow("transition a week")
            << with([](NightSchedule &s) { s.transitionMinutes = 7 * 1440; }) << "transition";
        QTest::newRow("start 23:59") << with([](NightSchedule &s) { s.nightStartMinute = 1439; }) << "";
        QTest::newRow("start 24:00") << with([](NightSchedule &s) { s.nightStartMinute = 1440; }) << "time of day";
        QTest::newRow("end -1") << with([](NightSchedule &s) { s.nightEndMinute = -1; }) << "time of day";
        QTest::newRow("start equals end")
            << with([](NightSchedule &s) { s.nightEndMinute = s.nightStartMinute; }) << "same time (21:00)";
        QTest::newRow("start equals end, sunset mode") << with([](NightSchedule &s) {
            s.mode = NightMode::SunsetToSunrise;
            s.nightEndMinute = s.nightStartMinute;
        }) << "";
    }
    void validation()
    {
        QFETCH(NightSchedule, schedule);
        QFETCH(QString, problem);
        const QString reason = QString::fromStdString(schedule.validate());
        if (problem.isEmpty())
            QVERIFY2(reason.isEmpty(), qPrintable(reason));
        else
            QVERIFY2(reason.contains(problem), qPrintable(reason));
    }
};

QTEST_APPLESS_MAIN(NightScheduleTest)
#include "tst_nightschedule.moc"
