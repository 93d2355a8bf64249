// Sunrise, sunset and the sun's elevation, against an independent
// ephemeris: PyEphem's (VSOP87 theory), with the same convention as NOAA's
// calculator (the sun's centre 0.833° below the horizon, no pressure-based
// refraction), for the day whose solar noon falls on the UTC date.

#include <QtTest>

#include <cmath>

#include "nightlight/sun.h"

// Checks the sun calculations two ways: against tabulated values, and against each other. Date
// texts go through dateOf to sunTimes and moment texts through utc to solarElevation, and the
// results are compared as seconds since the epoch or as degrees. Everything is read and printed as
// UTC, so no test here has to set a time zone first. Where sunrise and sunset are used, the kind
// is compared first, because a failed QCOMPARE leaves the function before the times are read.
Q_DECLARE_METATYPE(SunTimes::Kind)

namespace {

// setTimeZone keeps the digits of the date and time and changes only the zone they belong to. The
// text therefore counts as UTC on a machine in any zone; a conversion such as toUTC would shift it
// by the local offset instead.
std::time_t utc(const char *text)
{
    QDateTime moment = QDateTime::fromString(QString::fromLatin1(text), "yyyy-MM-dd HH:mm:ss");
    moment.setTimeZone(QTimeZone::utc());
    return static_cast<std::time_t>(moment.toSecsSinceEpoch());
}

// Writes the same format that utc reads, so a time in a failure message can be compared directly
// with the table or pasted into it.
QString utcText(std::time_t moment)
{
    return QDateTime::fromSecsSinceEpoch(moment, QTimeZone::utc()).toString("yyyy-MM-dd HH:mm:ss");
}

// Text that does not parse gives 0, 0, 0, since the fields of an invalid QDate are 0.
CivilDate dateOf(const QString &text)
{
    const QDate date = QDate::fromString(text, "yyyy-MM-dd");
    return {date.year(), date.month(), date.day()};
}

}  // namespace

// Qt Test runs the private slots as tests and calls a slot named with _data first, to fill the
// table for the slot it is named after. The class is declared in a source file, so the moc output
// has to be included at the end.
class SunTest : public QObject {
    Q_OBJECT

private slots:
    // Cities over both hemispheres and the seasons; far east the sunrise
    // falls on the UTC day before, far west the sunset on the day after.
    void knownTimes_data()
    {
        // The values streamed into each row must follow the order and types of these columns.
        QTest::addColumn<QString>("date");
        QTest::addColumn<double>("latitude");
        QTest::addColumn<double>("longitude");
        QTest::addColumn<QString>("sunrise");
        QTest::addColumn<QString>("sunset");
        // Longitude counts east as positive. The date is that of solar noon, not of sunrise: for
        // Sydney in June, 21:00:04 on the 20th and 06:53:55 on the 21st have their middle at about
        // 01:57 on the 21st.
        const struct {
            const char *name, *date;
            double latitude, longitude;
            const char *sunrise, *sunset;
        } rows[] = {
            {"London, June solstice", "2024-06-21", 51.5074, -0.1278, "2024-06-21 03:43:12", "2024-06-21 20:21:38"},
            {"London, December solstice", "2024-12-21", 51.5074, -0.1278, "2024-12-21 08:03:59", "2024-12-21 15:53:36"},
            {"London, March equinox", "2024-03-20", 51.5074, -0.1278, "2024-03-20 06:02:18", "2024-03-20 18:14:20"},
            {"New York, June, sets next UTC day", "2024-06-21", 40.7128, -74.0060, "2024-06-21 09:25:07",
             "2024-06-22 00:30:49"},
            {"New York, December", "2024-12-21", 40.7128, -74.0060, "2024-12-21 12:16:48", "2024-12-21 21:32:01"},
            {"LA, December, sets next UTC day", "2024-12-21", 34.0522, -118.2437, "2024-12-21 14:54:55",
             "2024-12-22 00:47:56"},
            {"Sydney, June, rises UTC day before", "2024-06-21", -33.8688, 151.2093, "2024-06-20 21:00:04",
             "2024-06-21 06:53:55"},
            {"Sydney, December", "2024-12-21", -33.8688, 151.2093, "2024-12-20 18:40:51", "2024-12-21 09:05:38"},
            {"Tokyo, September 2025", "2025-09-22", 35.6762, 139.6503, "2025-09-21 20:29:09", "2025-09-22 08:38:37"},
            {"Quito, near the equator", "2024-06-21", -0.1807, -78.4678, "2024-06-21 11:12:28", "2024-06-21 23:19:12"},
            {"equator at 0°, March", "2024-03-20", 0.0, 0.0, "2024-03-20 06:04:03", "2024-03-20 18:10:33"},
            {"equator at 0°, December", "2024-12-21", 0.0, 0.0, "2024-12-21 05:54:32", "2024-12-21 18:02:02"},
            {"Reykjavik, June: 3 h of night", "2024-06-21", 64.1466, -21.9426, "2024-06-21 02:55:18",
             "2024-06-22 00:03:59"},
            {"Reykjavik, December: 4 h of day", "2024-12-21", 64.1466, -21.9426, "2024-12-21 11:22:36",
             "2024-12-21 15:29:34"},
            {"Tromsø, March", "2024-03-20", 69.6492, 18.9553, "2024-03-20 04:41:44", "2024-03-20 17:03:27"},
        };
        for (const auto &row : rows)
            QTest::newRow(row.name) << QString(row.date) << row.latitude << row.longitude << QString(row.sunrise)
                                    << QString(row.sunset);
    }
    void knownTimes()
    {
        QFETCH(QString, date);
        QFETCH(double, latitude);
        QFETCH(double, longitude);
        QFETCH(QString, sunrise);
        QFETCH(QString, sunset);
        const SunTimes times = sunTimes(dateOf(date), latitude, longitude);
        QCOMPARE(times.kind, SunTimes::Kind::RisesAndSets);
        // Whole moments are compared, not times of day, so a sunrise put on the wrong UTC day is
        // off by about 86400 s and fails. The cast gives std::abs one definite integer type,
        // whatever time_t is.
        const auto within2Minutes = [](std::time_t ours, const QString &expected) {
            return std::abs(static_cast<long long>(ours - utc(qPrintable(expected)))) <= 120;
        };
        QVERIFY2(within2Minutes(times.sunrise, sunrise), qPrintable("sunrise " + utcText(times.sunrise)));
        QVERIFY2(within2Minutes(times.sunset, sunset), qPrintable("sunset " + utcText(times.sunset)));
    }

    // Midnight sun and polar night, the poles themselves, and the days on
    // either side of Tromsø's seasons (by the ephemeris: first polar day
    // 17 May, last 25 July; polar night from 27 November to 14 January),
    // two days clear of each edge.
    void polar_data()
    {
        QTest::addColumn<QString>("date");
        QTest::addColumn<double>("latitude");
        QTest::addColumn<SunTimes::Kind>("kind");
        using Kind = SunTimes::Kind;
        const double tromso = 69.6492;
        // A plain literal streamed into a row is stored as a QString, which is what the date
        // column expects.
        QTest::newRow("Tromsø, June solstice") << "2024-06-21" << tromso << Kind::PolarDay;
        QTest::newRow("Tromsø, December solstice") << "2024-12-21" << tromso << Kind::PolarNight;
        QTest::newRow("Tromsø, before the midnight sun") << "2024-05-14" << tromso << Kind::RisesAndSets;
        QTest::newRow("Tromsø, midnight sun begun") << "2024-05-19" << tromso << Kind::PolarDay;
        QTest::newRow("Tromsø, midnight sun ending") << "2024-07-23" << tromso << Kind::PolarDay;
        QTest::newRow("Tromsø, after the midnight sun") << "2024-07-28" << tromso << Kind::RisesAndSets;
        QTest::newRow("Tromsø, before the polar night") << "2024-11-24" << tromso << Kind::RisesAndSets;
        QTest::newRow("Tromsø, polar night begun") << "2024-11-29" << tromso << Kind::PolarNight;
        QTest::newRow("Tromsø, polar night ending") << "2024-01-12" << tromso << Kind::PolarNight;
        QTest::newRow("Tromsø, after the polar night") << "2024-01-17" << tromso << Kind::RisesAndSets;
        // The usual hour-angle formula divides by the cosine of the latitude, which vanishes at
        // the poles. There the sun's declination alone decides: north in June, so day at the north
        // pole and night at the south.
        QTest::newRow("north pole, June") << "2024-06-21" << 90.0 << Kind::PolarDay;
        QTest::newRow("north pole, December") << "2024-12-21" << 90.0 << Kind::PolarNight;
        QTest::newRow("south pole, June") << "2024-06-21" << -90.0 << Kind::PolarNight;
        QTest::newRow("south pole, December") << "2024-12-21" << -90.0 << Kind::PolarDay;
        QTest::newRow("McMurdo, December") << "2024-12-21" << -77.85 << Kind::PolarDay;
    }
    void polar()
    {
        QFETCH(QString, date);
        QFETCH(double, latitude);
        QFETCH(SunTimes::Kind, kind);
        // One longitude serves all rows, McMurdo's latitude included. It moves solar noon by half
        // a day at most, which could change the kind only right at the edge of a season.
        QCOMPARE(sunTimes(dateOf(date), latitude, 18.9553).kind, kind);
    }

    // On the equator every day of the year lasts a little over twelve hours
    // (the sun's radius and refraction), and noon moves only with the
    // equation of time (within a quarter of an hour of 12:00 at 0°).
    void equatorAllYear()
    {
        for (int month = 1; month <= 12; ++month) {
            for (const double longitude : {0.0, -78.5, 103.8}) {
                const SunTimes times = sunTimes({2025, month, 15}, 0.0, longitude);
                QCOMPARE(times.kind, SunTimes::Kind::RisesAndSets);
                const auto length = times.sunset - times.sunrise;
                // The sun covers 0.833° at each end of the day at 4 minutes a degree, about 6 min
                // 40 s together, and a little more at the solstices, where its path across the sky
                // is a smaller circle.
                QVERIFY2(length >= 12 * 3600 + 6 * 60 && length <= 12 * 3600 + 8 * 60,
                         qPrintable(QString("month %1: %2 s").arg(month).arg(static_cast<long long>(length))));
                // Noon is taken as the middle between sunrise and sunset. A degree of longitude is
                // 86400 / 360 = 240 s: at -78.5° noon comes 18840 s after 12:00 UTC, and adding
                // -18840 leaves only the equation of time.
                const double noonOffset =
                    static_cast<double>(times.sunrise + times.sunset) / 2.0 -
                    static_cast<double>(utc(qPrintable(QString("2025-%1-15 12:00:00").arg(month, 2, 10, QChar('0'))))) +
                    longitude * 240.0;
                // The equation of time peaks at a little over 16 minutes, in early November.
                QVERIFY2(std::abs(noonOffset) < 17 * 60, qPrintable(QString::number(noonOffset)));
            }
        }
    }

    void elevation_data()
    {
        QTest::addColumn<QString>("moment");
        QTest::addColumn<double>("latitude");
        QTest::addColumn<double>("longitude");
        QTest::addColumn<double>("elevation");
        // Elevations are in degrees, negative below the horizon. Near noon they can be checked by
        // hand as 90 - latitude + declination: 90 - 51.51 + 23.44 = 61.93 here.
        QTest::newRow("London, June noon") << "2024-06-21 12:00:00" << 51.5074 << -0.1278 << 61.924;
        QTest::newRow("Sydney, June noon") << "2024-06-21 02:00:00" << -33.8688 << 151.2093 << 32.687;
        QTest::newRow("Tromsø, midnight sun") << "2024-06-21 22:00:00" << 69.6492 << 18.9553 << 3.452;
        QTest::newRow("Tromsø, polar night noon") << "2024-12-21 10:45:00" << 69.6492 << 18.9553 << -3.091;
        // Near the zenith the sine is almost flat, so an error of 0.00002 in it already moves the
        // angle by more than 0.1°.
        QTest::newRow("Quito, sun overhead") << "2024-03-20 17:21:00" << -0.1807 << -78.4678 << 89.584;
        QTest::newRow("New York, December night") << "2024-12-21 03:00:00" << 40.7128 << -74.0060 << -60.51;
    }
    void elevation()
    {
        QFETCH(QString, moment);
        QFETCH(double, latitude);
        QFETCH(double, longitude);
        QFETCH(double, elevation);
        const double ours = solarElevation(utc(qPrintable(moment)), latitude, longitude);
        // A NaN fails as well, since its comparison is false.
        QVERIFY2(std::abs(ours - elevation) < 0.1, qPrintable(QString::number(ours)));
    }

    // The times and the elevation agree: at sunrise and at sunset the
    // sun's centre stands 0.833° below the horizon.
    void elevationAtSunriseAndSunset()
    {
        // All four places lie outside the polar circles, so the sun rises and sets there in every
        // month.
        const struct {
            double latitude, longitude;
        } places[] = {{51.5, -0.13}, {-33.9, 151.2}, {64.1, -21.9}, {0.0, 0.0}};
        for (const auto &place : places) {
            for (int month = 1; month <= 12; ++month) {
                const SunTimes times = sunTimes({2024, month, 3}, place.latitude, place.longitude);
                QCOMPARE(times.kind, SunTimes::Kind::RisesAndSets);
                for (const std::time_t moment : {times.sunrise, times.sunset}) {
                    const double elevation = solarElevation(moment, place.latitude, place.longitude);
                    // At the equator the sun climbs 1° in about 240 s, so 0.02° is roughly 5 s,
                    // far tighter than the two minutes allowed in knownTimes. Around the equinoxes
                    // the declination moves about 0.1° in six hours, so times worked out from the
                    // sun's position at noon would miss this at the higher latitudes.
                    QVERIFY2(std::abs(elevation + 0.833) < 0.02,
                             qPrintable(QString("%1 at %2").arg(elevation).arg(utcText(moment))));
                }
            }
        }
    }
};

// No application object is created; the date and time classes used here need none.
QTEST_APPLESS_MAIN(SunTest)
#include "tst_sun.moc"
