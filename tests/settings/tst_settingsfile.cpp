// The Qt-free settings module against the toolkit itself: every file here
// is read by both, and what the window read through QSettings is what the
// reader must give; what the module writes is, byte for byte, what QSettings
// writes for the same values, and reads back through QSettings as it was.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSettings>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <string>
#include <vector>

#include "qsettingsoracle.h"
#include "settings/inifile.h"
#include "settings/settingsfile.h"

namespace {

// The char8_t string tells std::filesystem that the bytes are UTF-8. Plain char would be taken in
// the platform's narrow encoding, which need not be UTF-8, and a non-ASCII path could then name
// another file.
std::filesystem::path toPath(const QString &path)
{
    const QByteArray utf8 = path.toUtf8();
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Keeps a leading byte order mark, which QString::fromUtf8 would drop.
QString fromUtf8(const std::string &text)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
}

// A failed check here returns from this helper alone; the calling test is marked as failed but
// runs on. The file is opened without QIODevice::Text, so line ends reach the disk exactly as a
// row spells them.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A file that cannot be opened gives empty bytes, the same as an empty file.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The size is passed along so that a NUL inside the text does not cut it short.
QByteArray bytesOf(const std::string &text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// Order and empty items are kept, since both are part of what a stored list means.
std::vector<std::string> utf8List(const QStringList &list)
{
    std::vector<std::string> items;
    for (const QString &item : list)
        items.push_back(item.toStdString());
    return items;
}

// Everything the reader gives, compared with what the window reads from the
// same file through QSettings.
void compareWithWindow(const QString &file)
{
    // Whatever the content, the reader must report no error here: odd lines in a settings file are
    // read somehow, not refused.
    const SettingsFileRead read = readSettingsFile(toPath(file));
    QVERIFY2(read.error.empty(), read.error.c_str());
    const QSettings window(file, QSettings::IniFormat);
    // Compares each slot, not just the one a test wrote, so that a value landing under the wrong
    // key shows up too.
    for (int slot = 0; slot < kMonitorSlots; ++slot) {
        const SettingsSlot &stored = read.settings.monitorSlots[static_cast<std::size_t>(slot)];
        QCOMPARE(fromUtf8(stored.path), readSettingsText(window, monitorKey(slot)));
        QCOMPARE(fromUtf8(stored.identity), readSettingsText(window, monitorIdentityKey(slot)));
    }
    for (const SettingsFlagEntry &entry : kSettingsFlags)
        QVERIFY2(read.settings.flag(entry.flag) == readFlag(window, entry.flag), entry.key.name);
    // Compared as a list and not as joined text: "a,b" as one item and "a", "b" as two would
    // otherwise look alike.
    QStringList pausePrograms;
    for (const std::string &program : read.settings.pausePrograms)
        pausePrograms << fromUtf8(program);
    QCOMPARE(pausePrograms, readPausePrograms(window));
    QVERIFY(read.settings.nightTexts == readNightTexts(window));
}

}  // namespace

// Reading tests let both sides read one file and compare through compareWithWindow. Writing tests
// make the same change through QSettings and through the module, each in a file of its own, and
// compare the bytes. Qt Test runs the slots in the order they are declared, which
// findsTheWindowsFile depends on, and one object serves them all, so folder_ and fileCount_ are
// shared.
class TestSettingsFile : public QObject {
    Q_OBJECT

private:
    // The folder and all the files in it are removed when the test object is destroyed.
    QTemporaryDir folder_;
    // Counts on through all tests and data rows, so no path is handed out twice; the first file is
    // settings1.ini.
    int fileCount_ = 0;

    // A new name each time: QSettings keeps a file it has read and trusts
    // it while size and time are unchanged.
    QString freshFile() { return folder_.filePath(QStringLiteral("settings%1.ini").arg(++fileCount_)); }

private slots:
    // First, before any QSettings object has fixed its folders for the process.
    void findsTheWindowsFile()
    {
        const QString configHome = folder_.filePath(QStringLiteral("config home"));
        // Must be set before either side asks for its path, and it keeps the test away from the
        // user's own settings.
        qputenv("XDG_CONFIG_HOME", configHome.toUtf8());
        QCOMPARE(toPath(openSettingsFile().fileName()), settingsFilePath());
        // The comparison above shows that both sides agree; this one pins the place itself.
        QCOMPARE(settingsFilePath(), toPath(configHome + QStringLiteral("/Gamvex/settings.ini")));
    }

    void readsWhatQSettingsWrote_data()
    {
        QTest::addColumn<QString>("key");
        // A QVariant lets a row hold text, a list, bytes, a bool or a number, each of which
        // QSettings writes in its own form.
        QTest::addColumn<QVariant>("value");
        const auto row = [](const char *name, const QString &key, const QVariant &value) {
            QTest::newRow(name) << key << value;
        };
        row("spaces", monitorKey(0), QStringLiteral("/home/u/My Profiles/dell panel.icc"));
        // A bare comma separates list items in this format, so QSettings puts a text that holds
        // one in quotes.
        row("comma", monitorKey(1), QStringLiteral("/home/u/Dell, calibrated.icc"));
        row("commas and spaces", monitorKey(1), QStringLiteral("/a ,b,  c , d.icc"));
        row("quotes and backslashes", monitorKey(2), QStringLiteral("C:\\Users\\u\\\"quoted\"\\x.icc"));
        row("non-ASCII", monitorKey(3), QStringLiteral("/home/ü/色彩/Écran 😀.icc"));
        row("equals and semicolon", monitorKey(4), QStringLiteral("/p/a=b;c.icc"));
        row("outer blanks", monitorKey(5), QStringLiteral("  /p/padded.icc  "));
        // A leading "@" introduces a typed value such as @ByteArray(...). QSettings therefore
        // doubles it in plain text, and the reader has to take one off again: "@home.icc" is
        // stored as "@@home.icc".
        row("at sign", monitorKey(6), QStringLiteral("@home.icc"));
        row("two at signs", monitorKey(6), QStringLiteral("@@home.icc"));
        row("text that looks invalid", monitorKey(6), QStringLiteral("@Invalid()"));
        row("text that looks like bytes", monitorKey(6), QStringLiteral("@ByteArray(x)"));
        row("empty", monitorKey(7), QString());
        // The literal is split because a hex escape takes in as many hex digits as follow: "\x01e"
        // would be the single character 0x1E.
        row("controls", monitorKey(8), QStringLiteral("a\tb\nc\rd\x01" "e\x7f" "f\a\b\f\v"));
        // QSettings writes the control character as \x1. The "a" after it must be escaped as well,
        // or \x1abc would read back as one character code.
        row("control before hex digit", monitorKey(8), QStringLiteral("\x01" "abc"));
        // The length is given because fromUtf16 would otherwise stop at the NUL.
        row("NUL", monitorKey(8), QString::fromUtf16(u"a\0b", 3));
        row("list in a slot", monitorKey(9), QStringList{QStringLiteral("/a"), QStringLiteral("b, c")});
        // Stored as @ByteArray(...). The reader has to unwrap it and take the bytes as UTF-8,
        // where c3 a9 is é.
        row("bytes in a slot", monitorKey(10), QByteArray("/p/caf\xc3\xa9.icc"));
        row("identity", monitorIdentityKey(0), QStringLiteral("DEL-41234-ABC123@DP-1"));
        row("last slot", monitorKey(31), QStringLiteral("/p/last.icc"));
        row("lock 1", QStringLiteral("lock"), QStringLiteral("1"));
        row("lock 0", QStringLiteral("lock"), QStringLiteral("0"));
        row("lock true", QStringLiteral("lock"), QStringLiteral("true"));
        row("lock padded 1", QStringLiteral("lock"), QStringLiteral(" 1"));
        row("lock empty", QStringLiteral("lock"), QString());
        // QSettings stores a bool as the word true, not as 1.
        row("startup_apply bool", QStringLiteral("startup_apply"), true);
        row("minimized int", QStringLiteral("minimized"), 1);
        row("tray_minimize list", QStringLiteral("tray_minimize"), QStringList{QStringLiteral("1")});
        row("pause list", QStringLiteral("pause_programs"),
            QStringList{QStringLiteral("game, the"), QStringLiteral("obs"), QStringLiteral(" spaced ")});
        // A list of one item looks just like a plain text in the file, so the reader cannot rely
        // on seeing a separator.
        row("pause one", QStringLiteral("pause_programs"), QStringList{QStringLiteral("one")});
        // QSettings writes an empty list as @Invalid(). The key is then present and means no
        // programs, which is not the same as a missing key with its default list.
        row("pause empty list", QStringLiteral("pause_programs"), QStringList{});
        // A no-break space and an ideographic space count as blanks for QString but not for a
        // check limited to ASCII.
        row("pause blanks", QStringLiteral("pause_programs"),
            QStringList{QString(), QStringLiteral(" "), QStringLiteral("\u00a0x\u3000")});
        row("pause with at", QStringLiteral("pause_programs"),
            QStringList{QStringLiteral("@x"), QStringLiteral("y")});
        // One text holding a comma, stored in quotes, as opposed to a list of two items.
        row("pause as text", QStringLiteral("pause_programs"), QStringLiteral("a, b"));
    }

    void readsWhatQSettingsWrote()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        const QString file = freshFile();
        {
            QSettings writer(file, QSettings::IniFormat);
            writer.setValue(key, value);
            // The same key in another group. A reader that ignored section headers would pick up
            // this value instead.
            writer.setValue(QStringLiteral("Other/%1").arg(key), QStringLiteral("not this one"));
            // setValue changes memory; sync() brings the file up to date, so that status() can
            // report a failed write.
            writer.sync();
            QCOMPARE(writer.status(), QSettings::NoError);
        }
        compareWithWindow(file);
    }

    // The window writes every key; all of them together in one file.
    void readsAWholeFile()
    {
        const QString file = freshFile();
        {
            QSettings writer(file, QSettings::IniFormat);
            for (int slot = 0; slot < kMonitorSlots; ++slot) {
                // The slot number is part of each text, so two slots that were mixed up would not
                // compare equal.
                writer.setValue(monitorKey(slot), QStringLiteral("/p/slot %1, \"x\".icc").arg(slot));
                writer.setValue(monitorIdentityKey(slot), QStringLiteral("ID-%1").arg(slot));
            }
            writeFlag(writer, SettingsFlag::Lock, true);
            writeFlag(writer, SettingsFlag::TrayMinimize, false);
            writePausePrograms(writer, {QStringLiteral("a,b"), QStringLiteral("c")});
            NightSchedule schedule;
            schedule.mode = NightMode::SunsetToSunrise;
            schedule.latitude = -33.8688;
            schedule.longitude = 151.2093;
            writeNightTexts(writer, nightTextsFrom(schedule, NightOverride{true, 1800000000}));
        }
        compareWithWindow(file);
        const SettingsFileRead read = readSettingsFile(toPath(file));
        // Checked against fixed values as well, so that a mistake shared by both readers would
        // still be seen.
        QCOMPARE(read.settings.monitorSlots[31].path, std::string("/p/slot 31, \"x\".icc"));
        QCOMPARE(read.settings.monitorSlots[31].identity, std::string("ID-31"));
        QVERIFY(read.settings.flag(SettingsFlag::Lock));
        QCOMPARE(read.settings.pausePrograms, (std::vector<std::string>{"a,b", "c"}));
        const NightSettings night = nightSettingsFromTexts(read.settings.nightTexts);
        QVERIFY2(night.problem.empty(), night.problem.c_str());
        QCOMPARE(night.schedule.mode, NightMode::SunsetToSunrise);
        QCOMPARE(night.schedule.latitude, -33.8688);
        QCOMPARE(night.schedule.longitude, 151.2093);
        QVERIFY(night.override && night.override->on && night.override->until == std::time_t(1800000000));
    }

    void readsHandWrittenFiles_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("monitor0");  // what the user meant
        const auto row = [](const char *name, const char *text, const char *monitor0) {
            // This QByteArray constructor stops at a NUL, so rows write one as the escape \0 in
            // the file's text.
            QTest::newRow(name) << QByteArray(text) << QString::fromUtf8(monitor0);
        };
        // Read by the format as two items, "/home/u/Dell" and "calibrated.icc". Joined again with
        // a comma and a blank they give the path the user typed.
        row("comma unquoted", "[General]\nmonitor0=/home/u/Dell, calibrated.icc\n", "/home/u/Dell, calibrated.icc");
        row("CRLF", "[General]\r\nmonitor0=/a b.icc\r\nlock=1\r\n", "/a b.icc");
        row("CR only", "[General]\rmonitor0=/cr.icc\rlock=1\r", "/cr.icc");
        row("no section", "monitor0=/before.icc\n", "/before.icc");
        row("lower-case section", "[general]\nmonitor0=/lower.icc\n", "/lower.icc");
        row("other section only", "[Other]\nmonitor0=/other.icc\n", "");
        // The format writes a group really named General as [%General], to tell it from the
        // section for keys without a group. Its key is General/monitor0, so monitor0 stays empty.
        row("escaped general is a group", "[%General]\nmonitor0=/group.icc\n", "");
        row("two general sections", "[General]\nmonitor0=/one.icc\n[X]\na=b\n[General]\nmonitor0=/two.icc\n",
            "/two.icc");
        // %6D is "m" and %30 is "0", so the key comes out as monitor0.
        row("escaped key", "[General]\n%6Donitor%30=/escaped.icc\n", "/escaped.icc");
        row("unicode escaped key", "[General]\n%U006Donitor0=/u.icc\n", "/u.icc");
        row("key with blanks", "[General]\n  monitor0 \t = \t /blanks.icc \t\n", "/blanks.icc");
        row("byte order mark", "\xEF\xBB\xBFmonitor0=/bom.icc\n", "/bom.icc");
        row("byte order mark and section", "\xEF\xBB\xBF[General]\nmonitor0=/bom.icc\n", "/bom.icc");
        // Outside quotes a semicolon starts a comment, and the blank before it is not part of the
        // value.
        row("comments", ";monitor0=/no.icc\n[General]\n; note\nmonitor0=/yes.icc ; trailing\n", "/yes.icc");
        // Inside quotes a line end belongs to the value, so the entry runs on to the next line and
        // lock is still read after it.
        row("quote across lines", "[General]\nmonitor0=\"/a\nb.icc\"\nlock=1\n", "/a\nb.icc");
        row("backslash line end", "[General]\nmonitor0=/a\\\nb.icc\n", "/ab.icc");
        // Traced through: \x20ac gives the euro sign, \101 is octal for "A", the unknown \q leaves
        // nothing, \? and \' give the bare character, and \t a tab.
        row("escapes", "[General]\nmonitor0=\\x20ac\\101\\q\\?\\'\\t|\n", "\u20acA?'\t|");
        // The backslash at the end of the file is dropped, yet the two blanks before it stay;
        // without it they would be trimmed.
        row("lone backslash", "[General]\nmonitor0=/a  \\", "/a  ");
        row("lone hex", "[General]\nmonitor0=/a  \\x", "/a  ");
        // The blank inside the quotes counts and the one just after them is skipped. The two at
        // the end stay, unlike those of a value without quotes.
        row("quoted and not", "[General]\nmonitor0=  \"/q \" rest  \n", "/q rest  ");
        // The mark right after the escape goes, while the one in the middle of the text stays as
        // U+FEFF.
        row("order marks", "\xEF\xBB\xBFmonitor0=\\n\xEF\xBB\xBF/a\xEF\xBB\xBF.icc\n\xEF\xBB\xBFlock=1\n",
            "\n/a\ufeff.icc");
        row("indented after comment", ";note\n\tmonitor0=/indented.icc\n", "/indented.icc");
        // With no closing quote the value runs to the end of the file: the lock line becomes part
        // of the path and sets no flag.
        row("unterminated quote", "[General]\nmonitor0=\"/open.icc\nlock=1\n", "/open.icc\nlock=1\n");
        row("bytes", "[General]\nmonitor0=@ByteArray(/caf\\xc3\\xa9)\n", "/caf\u00e9");
        row("string form", "[General]\nmonitor0=@String(/s.icc)\n", "/s.icc");
        row("invalid", "[General]\nmonitor0=@Invalid()\n", "");
        row("rect", "[General]\nmonitor0=@Rect(1 2 3 4)\n", "");
        // Two numbers do not make a rectangle, so the value stays plain text; the complete one
        // above is a rectangle, which has no text to give.
        row("bad rect", "[General]\nmonitor0=@Rect(1 2)\n", "@Rect(1 2)");
        row("rect with two ends", "[General]\nmonitor0=@Rect(1 2 3 4)x)\n", "@Rect(1 2 3 4)x)");
        // With a blank between the mark and the key, the line no longer sets monitor0.
        row("order mark and blank", "\xEF\xBB\xBF monitor0=/no.icc\n", "");
        row("variant", "[General]\nmonitor0=@Variant(\\0\\0\\0\\n)\n", "");
        row("list of values", "[General]\nmonitor0=@x, y\n", "");
        row("list with at-at", "[General]\nmonitor0=@@x, y\n", "@x, y");
        row("duplicate key", "[General]\nmonitor0=/first.icc\nmonitor0=/second.icc\n", "/second.icc");
        row("garbage", "garbage line\n[broken\n=\n==\nmonitor0\n[General]\n\x01\x02\xff\xfe=\xff\n"
                       "monitor0=/after garbage \xff.icc\n]]]\n",
            "/after garbage \ufffd.icc");
        // The byte c3 waits while the escape puts out its newline, and a9 then completes it: the é
        // lands after the line break.
        row("character cut by an escape", "monitor0=a\xc3\\n\xa9" "z\n", "a\n\u00e9z");
        row("character cut by a comma", "monitor0=a\xc3,\xa9\n", "a, \u00e9");
        row("character cut by the end", "monitor0=a\xc3\n", "a");
        // The two waiting bytes need a third. "A" arrives instead and is used up with them, so one
        // U+FFFD stands for all three and the text goes on with "BC".
        row("cut character not finished", "monitor0=<\xe2\x82\\nABC>\n", "<\n\ufffdBC>");
        // The waiting c3 meets another c3, which gives one U+FFFD, and the a9 left over gives a
        // second. The "A" after it is untouched.
        row("cut character followed by another", "monitor0=<\xc3\\n\xc3\xa9" "AB>\n", "<\n\ufffd\ufffdAB>");
        row("empty file", "", "");
    }

    void readsHandWrittenFiles()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, monitor0);
        const QString file = freshFile();
        writeBytes(file, text);
        compareWithWindow(file);
        // Agreement with QSettings is one test; this one holds the result against the value
        // written out in the row.
        QCOMPARE(fromUtf8(readSettingsFile(toPath(file)).settings.monitorSlots[0].path), monitor0);
    }

    // Random files built from the characters the format gives meaning to:
    // whatever the toolkit makes of them, the reader makes the same.
    void agreesOnRandomFiles()
    {
        // Several pieces are halves, such as "@ByteArray(" and ")" or \xc3 and \xa9, so that
        // random joins give both whole constructs and broken ones.
        static const char *const pieces[] = {
            "monitor0=", "monitor1_id=", "lock=", "pause_programs=", "[General]", "[X]", "\n", "\r\n", "\r",
            " ", "\t", "\"", "\\", ",", ";", "=", "@", "@@", "@Invalid()", "@ByteArray(", ")", "x", "1", "0",
            "\\x4", "\\0", "%", "%6D", "\xc3\xa9", "\xff", "a b", "@String(", "@Rect(1 2 3 4)", "\\x", "\\n",
            "%U006D", "[general]", "[%General]", "\xef\xbb\xbf", "\"\"", "]", "\\\n", "\xc3", "\xa9", "\xe2\x82",
        };
        // A fixed seed builds the same files in each run, so a failure can be repeated.
        QRandomGenerator random(20261215);
        for (int round = 0; round < 5000; ++round) {
            QByteArray text;
            // The upper bound is exclusive: a file has 1 to 59 pieces.
            const int count = random.bounded(1, 60);
            for (int k = 0; k < count; ++k)
                text += pieces[random.bounded(static_cast<int>(std::size(pieces)))];
            const QString file = freshFile();
            writeBytes(file, text);
            compareWithWindow(file);
            // A failed check inside compareWithWindow leaves that function alone, so the loop has
            // to ask. It prints the file's bytes, without which a random failure could not be
            // followed up, and stops.
            if (QTest::currentTestFailed()) {
                qWarning() << "file:" << text;
                return;
            }
        }
    }

    // Values the format gives meaning to, set under keys that need escaping
    // too: the module writes the bytes QSettings writes, QSettings reads
    // them back as they were set, and the module reads QSettings' file as
    // the window did.
    void writesWhatQSettingsWrites_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        const auto row = [](const char *name, const QString &key, const QVariant &value) {
            QTest::newRow(name) << key << value;
        };
        const QString path = monitorKey(0);
        row("plain", path, QStringLiteral("/home/u/a.icc"));
        row("comma", path, QStringLiteral("/home/u/Dell, calibrated.icc"));
        row("quotes and backslashes", path, QStringLiteral("C:\\Users\\u\\\"quoted\"\\x.icc"));
        row("non-ASCII", path, QStringLiteral("/home/ü/色彩/Écran 😀.icc"));
        row("outer blanks", path, QStringLiteral("  /p/padded.icc  "));
        row("outer tabs", path, QStringLiteral("\t/p/tabbed.icc\t"));
        row("equals and semicolons", path, QStringLiteral("/p/a=b;c;.icc"));
        // Unquoted, the value would be read as a comment and come back empty.
        row("semicolon first", path, QStringLiteral(";not a comment"));
        row("newlines", path, QStringLiteral("line one\nline two\r\nthree\r"));
        row("controls", path, QStringLiteral("a\tb\x01" "c\x1f" "d\x7f" "e\a\b\f\v"));
        // After a control character written as a hex escape, "a" and "F" are hex digits and need
        // escaping too; "g" is none and can stand as it is.
        row("control before hex digits", path, QStringLiteral("\x01" "abc\x02" "F9\x03" "g"));
        // Four characters: "a", NUL, "1", "b". The literal is split so that \0 and the 1 do not
        // join into the octal escape \01.
        row("NUL", path, QString::fromUtf16(u"a\0" "1b", 4));
        row("at sign", path, QStringLiteral("@home.icc"));
        row("looks like bytes", path, QStringLiteral("@ByteArray(x)"));
        row("looks like nothing", path, QStringLiteral("@Invalid()"));
        row("empty", path, QString());
        // Without quotes the blank would be trimmed away and the value would read as empty.
        row("only a space", path, QStringLiteral(" "));
        row("quote alone", path, QStringLiteral("\""));
        row("backslash at the end", path, QStringLiteral("/p/folder\\"));
        row("flag", QStringLiteral("lock"), QStringLiteral("1"));
        row("list", QStringLiteral("pause_programs"),
            QStringList{QStringLiteral("game, the"), QStringLiteral(" spaced "), QStringLiteral("quo\"te"),
                        QStringLiteral("back\\slash"), QStringLiteral("semi;colon"), QStringLiteral("é=ü")});
        row("list of one", QStringLiteral("pause_programs"), QStringList{QStringLiteral("only, one")});
        row("list with empty items", QStringLiteral("pause_programs"), QStringList{QString(), QStringLiteral("x"), QString()});
        row("list with at signs", QStringLiteral("pause_programs"), QStringList{QStringLiteral("@x"), QStringLiteral("@@y")});
        row("empty list", QStringLiteral("pause_programs"), QStringList{});
        row("key with blanks and symbols", QStringLiteral("a key=with;symbols, \"and\" %"), QStringLiteral("v"));
        row("non-ASCII key", QStringLiteral("schlüssel_色"), QStringLiteral("v"));
        // The slash separates group from key, so this one belongs in a section [Window].
        row("key in a group", QStringLiteral("Window/geometry"), QStringLiteral("10 20"));
        // Needs the section [%General]; under [General] it would turn into the plain key x.
        row("group named general", QStringLiteral("General/x"), QStringLiteral("1"));
        row("key named general", QStringLiteral("General"), QStringLiteral("1"));
    }

    void writesWhatQSettingsWrites()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        const QString byToolkit = freshFile();
        {
            // No sync() is needed: the destructor at the end of the block writes the file, before
            // its bytes are read below.
            QSettings writer(byToolkit, QSettings::IniFormat);
            writer.setValue(key, value);
            // A second key shows whether order and sections come out the same, which a file with
            // one entry could not.
            writer.setValue(QStringLiteral("monitor0_id"), QStringLiteral("beside it"));
        }
        IniFile written;
        const std::string utf8Key = key.toStdString();
        if (value.typeId() == QMetaType::QStringList)
            written.setTexts(utf8Key, utf8List(value.toStringList()));
        else
            written.setText(utf8Key, value.toString().toStdString());
        written.setText("monitor0_id", "beside it");
        // Comparing bytes and not values also covers quoting, escapes, the order of keys and the
        // line ends.
        QCOMPARE(bytesOf(written.serialized()), readBytes(byToolkit));

        const QString byModule = freshFile();
        writeBytes(byModule, bytesOf(written.serialized()));
        const QSettings reader(byModule, QSettings::IniFormat);
        if (value.typeId() == QMetaType::QStringList)
            QCOMPARE(reader.value(key).toStringList(), value.toStringList());
        else
            QCOMPARE(reader.value(key).toString(), value.toString());
        // Closes the circle: the module parses its own output, and the text must be what the
        // window would read from the same file.
        QCOMPARE(fromUtf8(IniFile(written.serialized()).text(utf8Key)), readSettingsText(reader, key));
    }

    // A file another version or the user wrote: the module changes the keys
    // it was given and keeps every other key and section, exactly as
    // QSettings rewrites the same file for the same change.
    void keepsWhatItDoesNotKnow_data()
    {
        QTest::addColumn<QByteArray>("text");
        const auto row = [](const char *name, const char *text) { QTest::newRow(name) << QByteArray(text); };
        row("no file", "");
        // Typed values such as @Size and @Rect mean nothing to the module, yet they have to come
        // out just as QSettings writes them again.
        row("another version's keys",
            "[General]\nmonitor0=/a.icc\nmonitor0_id=DEL-1\nnewer_feature=yes, please\nzzz=\"last\"\n"
            "[Window]\ngeometry=@ByteArray(\\x1\\xd9\\xd0\\xcb)\nsize=@Size(640 480)\nspot=@Rect(1 2 3 4)\n");
        row("sections in no order", "[Zeta]\nb=2\na=1\n[Alpha]\nk=v\n[General]\nlock=0\n[%General]\nx=1\n");
        row("hand-written",
            "\xEF\xBB\xBF; a comment\r\nlock = 1 \r\n  monitor1=\"/a, b.icc\" ; note\r\n[Odd Section]\r\n"
            "key with spaces=value\r\n%U00FCber=1\r\n[General]\r\nstartup_apply=true\r\n");
        // Entries of a repeated section belong together and the later value counts: X ends up with
        // a=2 and b=3.
        row("repeated sections and keys", "[X]\na=1\n[General]\nlock=1\n[X]\na=2\nb=3\n[General]\nlock=0\n");
        row("escapes and values of other types",
            "[General]\nmonitor2=\\x20ac\\101\\q\nmonitor3=@String(/s.icc)\nmonitor4=@Invalid()\n"
            "monitor5=@Rect(1 2)\nmonitor6=@weird\nmonitor7=@@x, y\nlist=a, @Invalid(), c\n"
            "slashed\\key=1\n");
        row("garbage", "garbage line\n[broken\n=\n==\nmonitor0\n[General]\n\x01\x02\xff\xfe=\xff\n]]]\n");
    }

    void keepsWhatItDoesNotKnow()
    {
        QFETCH(QByteArray, text);
        const QString byToolkit = freshFile(), byModule = freshFile();
        // For the row "no file" neither file is made, so both sides have to create theirs from
        // nothing.
        if (!text.isEmpty()) {
            writeBytes(byToolkit, text);
            writeBytes(byModule, text);
        }
        NightSchedule schedule;
        schedule.mode = NightMode::FixedTimes;
        {
            QSettings writer(byToolkit, QSettings::IniFormat);
            writeFlag(writer, SettingsFlag::Lock, true);
            writer.setValue(monitorKey(1), QStringLiteral("/p/new, one.icc"));
            writer.setValue(monitorIdentityKey(1), QStringLiteral("ACR-2"));
            // The second name holds a comma and outer blanks, so it must be quoted to remain one
            // item and keep its blanks.
            writePausePrograms(writer, {QStringLiteral("mpv"), QStringLiteral(" Game, The.exe ")});
            writeNightTexts(writer, nightTextsFrom(schedule, std::nullopt));
        }
        // The same changes as above, in the module's terms. Any key changed on one side must be
        // changed on the other, or the files differ for that reason alone.
        SettingsChanges changes;
        changes.setFlag(SettingsFlag::Lock, true);
        changes.setSlotPath(1, "/p/new, one.icc");
        changes.setSlotIdentity(1, "ACR-2");
        changes.setPausePrograms({"mpv", " Game, The.exe "});
        changes.setNightTexts(nightTextsFrom(schedule, std::nullopt));
        std::string error;
        QVERIFY2(changes.saveTo(toPath(byModule), &error), error.c_str());
        QCOMPARE(readBytes(byModule), readBytes(byToolkit));
    }

    // Random files as in agreesOnRandomFiles, each changed by both.
    void rewritesRandomFilesAsQSettings()
    {
        // Beyond the earlier pieces there are "k/" and "[a\\b]", which put slashes and backslashes
        // into keys and section names, where rewriting must escape them again.
        static const char *const pieces[] = {
            "monitor0=", "monitor1_id=", "lock=", "pause_programs=", "[General]", "[X]", "\n", "\r\n", " ",
            "\t", "\"", "\\", ",", ";", "=", "@", "@@", "@Invalid()", "@ByteArray(", ")", "x", "1", "\\x4",
            "\\0", "%", "%6D", "\xc3\xa9", "a b", "@String(", "\\x", "\\n", "%U006D", "[general]", "[%General]",
            "\"\"", "]", "\\\n", "k/", "[a\\b]",
        };
        QRandomGenerator random(20261218);
        for (int round = 0; round < 600; ++round) {
            QByteArray text;
            const int count = random.bounded(1, 40);
            for (int k = 0; k < count; ++k)
                text += pieces[random.bounded(static_cast<int>(std::size(pieces)))];
            const QString byToolkit = freshFile(), byModule = freshFile();
            writeBytes(byToolkit, text);
            writeBytes(byModule, text);
            {
                QSettings writer(byToolkit, QSettings::IniFormat);
                // Changing a single flag leaves the rest of the random content to be carried over,
                // and that is what the comparison is about.
                writeFlag(writer, SettingsFlag::Minimized, true);
            }
            SettingsChanges changes;
            changes.setFlag(SettingsFlag::Minimized, true);
            QVERIFY(changes.saveTo(toPath(byModule)));
            // Compared by hand first, because QCOMPARE returns at once on a difference and the
            // file that caused it has to be printed before.
            if (readBytes(byModule) != readBytes(byToolkit)) {
                qWarning() << "file:" << text;
                QCOMPARE(readBytes(byModule), readBytes(byToolkit));
            }
        }
    }

    // A file there that cannot be read is not overwritten; without
    // changes, nothing is written at all.
    void savesOnlyWhatItCouldRead()
    {
        // A folder exists at the path but cannot be read as a file, and that holds for root too,
        // whom missing read permission would not stop.
        const QString folder = folder_.filePath(QStringLiteral("a folder in its place.ini"));
        QVERIFY(QDir().mkpath(folder));
        SettingsChanges changes;
        changes.setFlag(SettingsFlag::Lock, true);
        std::string error;
        QVERIFY(!changes.saveTo(toPath(folder), &error));
        // The message must name the path, so that the user can tell which file stood in the way.
        QVERIFY2(error.find(folder.toStdString()) != std::string::npos, error.c_str());
        QVERIFY(QFileInfo(folder).isDir());

        const QString absent = folder_.filePath(QStringLiteral("new folder/settings.ini"));
        // Having nothing to save counts as success and leaves no file behind.
        QVERIFY(SettingsChanges().saveTo(toPath(absent)));
        QVERIFY(!QFileInfo::exists(absent));
        QVERIFY(changes.saveTo(toPath(absent)));  // its folder made, as QSettings makes it
        // Only the changed key is written. Defaults stay out of the file.
        QCOMPARE(readBytes(absent), QByteArray("[General]\nlock=1\n"));
    }

    void missingFileGivesDefaults()
    {
        // A missing file is the normal state before anything was saved, so it gives defaults and
        // no error.
        const SettingsFileRead read = readSettingsFile(toPath(folder_.filePath(QStringLiteral("absent.ini"))));
        QVERIFY(read.error.empty());
        for (const SettingsFlagEntry &entry : kSettingsFlags)
            QCOMPARE(read.settings.flag(entry.flag), std::string_view(entry.key.defaultText) == "1");
        QVERIFY(read.settings.monitorSlots[0].path.empty());
        // The profiling tools, until the user removes them.
        QCOMPARE(read.settings.pausePrograms,
                 std::vector<std::string>(std::begin(kDefaultPausePrograms), std::end(kDefaultPausePrograms)));
    }

    void refusesWhatIsNoSettingsFile()
    {
        const QString folder = folder_.filePath(QStringLiteral("a folder.ini"));
        QVERIFY(QDir().mkpath(folder));
        const QString huge = freshFile();
        // The first three lines are valid and the semicolons after them form one long comment, so
        // size is the sole reason to refuse the file: it exceeds the limit by the 36 bytes of
        // those lines.
        writeBytes(huge, "[General]\nlock=1\nmonitor0=/huge.icc\n" + QByteArray(kMaxSettingsFileBytes, ';'));

        for (const QString &path : {folder, huge}) {
            const SettingsFileRead read = readSettingsFile(toPath(path));
            QVERIFY2(!read.error.empty(), qPrintable(path));
            QVERIFY2(read.error.find(path.toStdString()) != std::string::npos, read.error.c_str());
            // A refused file must not be used in part: lock=1 and the path stand at the very start
            // of the huge file, yet neither may show in the result.
            QVERIFY(!read.settings.flag(SettingsFlag::Lock));
            QVERIFY(read.settings.monitorSlots[0].path.empty());
        }
    }
};

// Starts a QCoreApplication without a GUI, so the tests run on a machine with no display.
QTEST_GUILESS_MAIN(TestSettingsFile)
#include "tst_settingsfile.moc"
