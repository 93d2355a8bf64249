// The settings file's flag rule and pause list, the settings dialog and the
// autostart entry.

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

#include "guitestenv.h"
#include "qsettingsoracle.h"
#include "ui/settingsdialog.h"
#include "app/settingsstore.h"

namespace {

// Drives the settings dialog the way a user would and compares the outcome with what lands in the
// settings file and the autostart entry. A test seeds its starting state, builds a dialog, and
// passes runDialog a callback that ticks boxes, types names and clicks while exec is running; the
// checks follow once exec has returned. The helpers and tests share this one pointer, which main
// sets before anything runs, and init clears that home before each test row. Stored values are
// read back from disk, not from the dialog, so the checks cover what a later start would find.
GuiTestHome *home = nullptr;

// Searches all descendants for an exact text match and returns null if there is none. Most callers
// use the result unchecked, so the label constants must follow the dialog's texts to the letter.
QCheckBox *box(settings &dialog, const QString &text)
{
    for (QCheckBox *candidate : dialog.findChildren<QCheckBox *>())
        if (candidate->text() == text)
            return candidate;
    return nullptr;
}

// The match is exact here too: a button labelled "&Save" for a shortcut would not be found as
// "Save".
QPushButton *button(settings &dialog, const QString &text)
{
    for (QPushButton *candidate : dialog.findChildren<QPushButton *>())
        if (candidate->text() == text)
            return candidate;
    return nullptr;
}

// Looks up by type alone, so it relies on the dialog holding a single plain text edit; with a
// second one, which of them is returned would depend on child order.
QPlainTextEdit *programsEdit(settings &dialog)
{
    return dialog.findChild<QPlainTextEdit *>();
}

// The pause list as a fresh reader finds it in the file on disk (QSettings
// objects of one process share what they read and wrote).
QStringList pauseProgramsOnDisk()
{
    // A new folder per call gives the copy a path that no QSettings object has opened yet, so the
    // values must be parsed from the file. The folder deletes itself on return.
    QTemporaryDir copyDir;
    const QString copy = copyDir.filePath("settings.ini");
    // A missing settings file yields an empty list here, unlike a file that merely lacks the key,
    // which reads as the default programs.
    if (!QFile::copy(home->settingsPath(), copy))
        return {};
    return readPausePrograms(QSettings(copy, QSettings::IniFormat));
}

#ifdef _WIN32
const QString kStartup = QStringLiteral("Start with Windows");
#else
const QString kStartup = QStringLiteral("Start at login");
#endif
const QString kApply = QStringLiteral("Apply profiles at startup");
const QString kTray = QStringLiteral("Minimize to tray");

// Runs the dialog modally; `whileShown` acts on it from inside exec.
int runDialog(settings &dialog, std::function<void(settings &)> whileShown)
{
    // The timer is armed before exec and fires once exec's event loop runs, when the dialog is
    // already on screen. The callback has to close the dialog, since exec blocks until then.
    QTimer::singleShot(0, &dialog, [&dialog, whileShown] {
        QVERIFY(dialog.isVisible());
        QVERIFY(dialog.isModal());
        whileShown(dialog);
    });
    return dialog.exec();
}

// Closes the next message box from inside its own event loop and hands back
// its title, icon and text.
struct SeenBox {
    // closeNextBox fills this struct by position, so the order title, text, icon must stay as it
    // is there.
    QString title, text;
    // If no box ever appears, the title stays empty and the icon stays NoIcon, so the later
    // comparisons fail.
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};
// Call this before the click that raises the box: a modal box blocks that click until it is
// closed, so nothing after the click could close it. `seen` is held by reference and must outlive
// the polling.
void closeNextBox(SeenBox &seen)
{
    auto *poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, &seen] {
        // At first the active modal widget is the settings dialog itself; the cast then gives null
        // and polling goes on until a message box is on top.
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            poll->stop();
            // The timer is deleted later, not at once, because this code runs inside its own
            // timeout signal.
            poll->deleteLater();
            seen = {box->windowTitle(), box->text(), box->icon()};
            box->button(QMessageBox::Ok)->click();
        }
    });
    poll->start();
}

// Makes `path` a regular file, with whatever folders lead to it.
void makeFile(const QString &path)
{
    // The parent folders matter as much as the file: a path ending in "/keep" turns the name
    // before it into a folder that is not empty.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failure here is recorded but leaves only this helper; the calling test carries on.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("in the way\n");
}

}  // namespace

// Qt Test runs the private slots as tests. A slot ending in _data supplies the rows for the slot
// of the same name, which runs once per row and fetches the columns by name.
class TestSettingsDialog : public QObject {
    Q_OBJECT
private slots:
    // Runs before every row, not just every function, so files saved by one row cannot decide the
    // next.
    void init() { home->clear(); }

    void flagRule_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("on");
        // Only the exact string "1" means on. "true", "2" and even " 1" with a leading space read
        // as off.
        QTest::newRow("1") << "1" << true;
        QTest::newRow("0") << "0" << false;
        QTest::newRow("true") << "true" << false;
        QTest::newRow("2") << "2" << false;
        QTest::newRow("yes") << "yes" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("1 with space") << " 1" << false;
    }
    void flagRule()
    {
        QFETCH(QString, stored);
        QFETCH(bool, on);
        home->store({{"lock", stored}});
        QCOMPARE(readFlag(openSettingsFile(), SettingsFlag::Lock), on);
        QCOMPARE(readFlag(openSettingsFile(), SettingsFlag::Minimized), false);  // absent
    }

    void settingsFileLocation()
    {
        {
            // The inner scope ends the QSettings object, whose destructor writes pending changes,
            // before the file is read back below.
            QSettings file = openSettingsFile();
            writeFlag(file, SettingsFlag::TrayMinimize, true);
            file.setValue(monitorKey(7), "/some/profile.icc");
        }
        // A true flag is stored as the string "1", the one value the flag rule accepts as on.
        QCOMPARE(home->stored("tray_minimize"), QString("1"));
        QCOMPARE(home->stored("monitor7"), QString("/some/profile.icc"));
    }

    // What users read in the dialog, and that it cannot be resized.
    void whatUsersRead()
    {
        settings dialog;
        // A widget that is not found yields an empty string, so its row fails with a readable
        // message instead of crashing on null.
        const struct {
            const char *what;
            QString shown;
            QString expected;
        } table[] = {
            {"title", dialog.windowTitle(), "settings"},
            {"start box", box(dialog, kStartup) ? box(dialog, kStartup)->text() : QString(), kStartup},
            {"apply box", box(dialog, kApply) ? box(dialog, kApply)->text() : QString(), kApply},
            {"apply tooltip", box(dialog, kApply) ? box(dialog, kApply)->toolTip() : QString(),
             "even if Lock profile(s) is disabled"},
            {"tray box", box(dialog, kTray) ? box(dialog, kTray)->text() : QString(), kTray},
            {"save", button(dialog, "Save") ? button(dialog, "Save")->text() : QString(), "Save"},
            {"cancel", button(dialog, "Cancel") ? button(dialog, "Cancel")->text() : QString(), "Cancel"},
            {"fixed size", dialog.minimumSize() == dialog.size() && dialog.maximumSize() == dialog.size() ? "yes" : "no",
             "yes"},
        };
        for (const auto &row : table)
            QVERIFY2(row.shown == row.expected,
                     qPrintable(QStringLiteral("%1: '%2'").arg(QLatin1String(row.what), row.shown)));
    }

    // Below the boxes the night light's schedule, the label and the list,
    // then the buttons; the dialog as wide as its texts and the schedule
    // need.
    void layoutFollowsText_data()
    {
        QTest::addColumn<int>("pixels");  // the font's size; 0: the platform's
        QTest::newRow("platform font") << 0;
        QTest::newRow("small font: texts fit") << 7;
        QTest::newRow("large font") << 22;
    }
    void layoutFollowsText()
    {
        QFETCH(int, pixels);
        const QFont before = QApplication::font();
        QFont font = before;
        if (pixels > 0)
            font.setPixelSize(pixels);
        QApplication::setFont(font);
        settings dialog;
        // Restored right after construction, before any check can leave the function, so a failing
        // row does not pass its font on to later tests.
        QApplication::setFont(before);

        // The tops are 25 apart and the boxes 20 high, which leaves 5 pixels between them.
        const QList<QPair<QString, int>> boxes{{kStartup, 10}, {kApply, 35}, {kTray, 60}};
        for (const auto &[text, top] : boxes) {
            QCOMPARE(box(dialog, text)->geometry(), QRect(10, top, 250, 20));
            // The box geometry is always 250 wide and may reach past the dialog's edge, so the
            // hint tells whether the text fits: a hint of 140 needs a dialog at least 150 wide.
            QVERIFY2(10 + box(dialog, text)->sizeHint().width() <= dialog.width(), qPrintable(text));
        }
        auto *label = dialog.findChild<QLabel *>();
        QCOMPARE(label->text(), QString("Pause the lock while these run"));
        const auto *schedule = dialog.findChild<QGroupBox *>();
        QVERIFY(schedule);
        QCOMPARE(schedule->geometry().topLeft(), QPoint(10, 90));
        QVERIFY(schedule->height() >= schedule->sizeHint().height());
        QVERIFY(schedule->geometry().right() <= dialog.width() - 10);
        // QRect::bottom() is the last row inside the rectangle, hence the extra 1. A schedule at
        // top 90 with height 100 has bottom 189, so the label starts at 200.
        QCOMPARE(label->pos(), QPoint(10, schedule->geometry().bottom() + 1 + 10));
        QVERIFY(label->width() >= label->sizeHint().width() && label->height() >= label->sizeHint().height());
        QVERIFY(label->geometry().right() < dialog.width() - 10 + 1);
        const QRect edit = programsEdit(dialog)->geometry();
        QVERIFY(edit.top() > label->geometry().bottom());
        QCOMPARE(edit.left(), 10);
        // The right margin equals the left one: in a dialog 200 wide, edit.right() must be 189, as
        // 200 - 1 - 189 = 10.
        QCOMPARE(dialog.width() - 1 - edit.right(), 10);
        // With edit.bottom() at 300 the button starts at 311, leaving rows 301 to 310 free.
        QCOMPARE(button(dialog, "Save")->geometry(), QRect(10, edit.bottom() + 11, 60, 20));
        // Counts what lies below the list: a gap of 10, the button's 20 and a bottom margin of 8,
        // so 38 in all.
        QCOMPARE(dialog.height() - 1 - edit.bottom(), 10 + 20 + 8);
        QVERIFY(edit.height() >= 4 * programsEdit(dialog)->fontMetrics().lineSpacing());
        // The schedule's hint plus 10 on either side, but never under 159: a hint of 200 gives
        // 220, a hint of 120 gives 159.
        QCOMPARE(dialog.width(), std::max(159, schedule->sizeHint().width() + 20));
    }

    void noSettingsFileGivesUncheckedBoxes()
    {
        settings dialog;
        QVERIFY(!box(dialog, kStartup)->isChecked());
        QVERIFY(!box(dialog, kApply)->isChecked());
        QVERIFY(!box(dialog, kTray)->isChecked());
        // Opening the dialog only reads; it must not create the file.
        QVERIFY(!QFile::exists(home->settingsPath()));
    }

    void boxesShowStoredFlags_data()
    {
        QTest::addColumn<QString>("startup");
        QTest::addColumn<QString>("apply");
        QTest::addColumn<QString>("tray");
        QTest::newRow("all on") << "1" << "1" << "1";
        QTest::newRow("only startup") << "1" << "0" << "0";
        QTest::newRow("only apply") << "0" << "1" << "0";
        QTest::newRow("only tray") << "0" << "0" << "1";
        QTest::newRow("true and 2 read off") << "true" << "2" << "1";
    }
    void boxesShowStoredFlags()
    {
        QFETCH(QString, startup);
        QFETCH(QString, apply);
        QFETCH(QString, tray);
        home->store({{"windows_startup", startup}, {"startup_apply", apply}, {"tray_minimize", tray}});
        settings dialog;
        // The expectation is the flag rule again: the boxes must agree with readFlag on odd values
        // such as "true" and "2".
        QCOMPARE(box(dialog, kStartup)->isChecked(), startup == "1");
        QCOMPARE(box(dialog, kApply)->isChecked(), apply == "1");
        QCOMPARE(box(dialog, kTray)->isChecked(), tray == "1");
    }

    void saveWritesAllFlagsAndAutostart_data()
    {
        QTest::addColumn<QString>("before");  // stored before the dialog opens
        QTest::addColumn<bool>("startup");
        QTest::addColumn<bool>("apply");
        QTest::addColumn<bool>("tray");
        // An empty "before" means that no settings file is written at all ahead of the dialog.
        QTest::newRow("nothing stored, nothing changed") << "" << false << false << false;
        QTest::newRow("check all") << "" << true << true << true;
        // The odd values show as unchecked boxes, and Save replaces them with a plain "0".
        QTest::newRow("true and 2 saved as 0") << "2" << false << false << false;
        QTest::newRow("autostart only") << "" << true << false << false;
        QTest::newRow("uncheck autostart") << "1" << false << true << false;
    }
    void saveWritesAllFlagsAndAutostart()
    {
        QFETCH(QString, before);
        QFETCH(bool, startup);
        QFETCH(bool, apply);
        QFETCH(bool, tray);
        if (!before.isEmpty()) {
            home->store({{"windows_startup", before}, {"startup_apply", before == "2" ? "true" : before},
                         {"tray_minimize", before}});
            // The "1" row needs a real entry on disk; without it, the later check that the entry
            // is gone would pass without Save removing anything.
            if (before == "1")
                QVERIFY(updateAutostartEntry(true));
        }
        settings dialog;
        const int result = runDialog(dialog, [&](settings &shown) {
            box(shown, kStartup)->setChecked(startup);
            box(shown, kApply)->setChecked(apply);
            box(shown, kTray)->setChecked(tray);
            QTest::mouseClick(button(shown, "Save"), Qt::LeftButton);
        });
        // Save returns 0 just as Cancel does in the tests below, so the return value cannot tell
        // whether anything was stored.
        QCOMPARE(result, 0);
        QCOMPARE(home->stored("windows_startup"), QString(startup ? "1" : "0"));
        QCOMPARE(home->stored("startup_apply"), QString(apply ? "1" : "0"));
        QCOMPARE(home->stored("tray_minimize"), QString(tray ? "1" : "0"));
        QCOMPARE(QFile::exists(home->autostartPath()), startup);
        // The entry must start this very executable, with its path in quotes; the newline in the
        // pattern shows that no arguments follow.
        if (startup) {
            QFile entry(home->autostartPath());
            QVERIFY(entry.open(QIODevice::ReadOnly));
            QVERIFY(entry.readAll().contains(
                "Exec=\"" + QCoreApplication::applicationFilePath().toUtf8() + "\"\n"));
        }
    }

    // The autostart entry cannot be written (or removed): Save says so and
    // why, stores nothing, and stays open; the user may uncheck the box or
    // cancel. The file never claims a start at logon that is not there.
    void autostartFailureIsToldAndNothingSaved_data()
    {
        QTest::addColumn<QString>("inTheWay");  // relative to the config folder
        QTest::addColumn<bool>("wasOn");        // stored and registered before
        QTest::addColumn<bool>("startup");      // the box at Save
        QTest::addColumn<QString>("reason");
        // A plain file sits where the folder belongs, so the entry has no place to be created in.
        QTest::newRow("autostart folder is a file") << "autostart" << false << true << "Not a directory";
        QTest::newRow("entry is a folder")
            << "autostart/gamvex.desktop/keep" << false << true << "Is a directory";
        // Here the start at logon is on and Save has to remove it, but the entry's name belongs to
        // a folder.
        QTest::newRow("entry to remove is a folder") << "autostart/gamvex.desktop/keep" << true << false
                                                     << "Is a directory";
    }
    void autostartFailureIsToldAndNothingSaved()
    {
        QFETCH(QString, inTheWay);
        QFETCH(bool, wasOn);
        QFETCH(bool, startup);
        QFETCH(QString, reason);
        const QString flag = wasOn ? "1" : "0";
        home->store({{"windows_startup", flag}, {"startup_apply", "0"}, {"tray_minimize", "0"}});
        makeFile(home->root() + "/config/" + inTheWay);
        // Taken after seeding, so that any byte Save writes shows up as a difference.
        const QByteArray before = home->settingsBytes();

        settings dialog;
        SeenBox seen;
        bool stayedOpen = false;
        const int result = runDialog(dialog, [&](settings &shown) {
            box(shown, kStartup)->setChecked(startup);
            // The other boxes and the list are changed too, to show that a failed autostart holds
            // back the whole save and not just its own flag.
            box(shown, kApply)->setChecked(true);
            box(shown, kTray)->setChecked(true);
            programsEdit(shown)->setPlainText("mpv");
            closeNextBox(seen);
            QTest::mouseClick(button(shown, "Save"), Qt::LeftButton);
            // Read before Cancel is clicked, because the dialog is hidden afterwards in either
            // case.
            stayedOpen = shown.isVisible();
            QTest::mouseClick(button(shown, "Cancel"), Qt::LeftButton);
        });
        QCOMPARE(result, 0);
        QVERIFY(stayedOpen);
        QCOMPARE(seen.title, QString("Gamvex"));
        QCOMPARE(seen.icon, QMessageBox::Warning);
        QVERIFY2(seen.text.startsWith(startup ? "Gamvex cannot be set to start at logon:\n"
                                              : "Gamvex's start at logon cannot be removed:\n"),
                 qPrintable(seen.text));
        QVERIFY2(seen.text.contains(home->root() + "/config/autostart"), qPrintable(seen.text));
        QVERIFY2(seen.text.contains(reason), qPrintable(seen.text));
        QCOMPARE(home->settingsBytes(), before);
        QCOMPARE(home->stored("windows_startup"), flag);
    }

    // The settings file cannot be written (its folder's place is taken by a
    // file, which stops root too): Save says so and where, stays open, and
    // leaves the start at logon as the file still says it is.
    void settingsNotSavedIsTold()
    {
        makeFile(home->root() + "/config/Gamvex");
        settings dialog;
        SeenBox seen;
        bool stayedOpen = false;
        runDialog(dialog, [&](settings &shown) {
            box(shown, kStartup)->setChecked(true);
            programsEdit(shown)->setPlainText("mpv");
            closeNextBox(seen);
            QTest::mouseClick(button(shown, "Save"), Qt::LeftButton);
            stayedOpen = shown.isVisible();
            QTest::mouseClick(button(shown, "Cancel"), Qt::LeftButton);
        });
        QVERIFY(stayedOpen);
        QCOMPARE(seen.title, QString("Gamvex"));
        QCOMPARE(seen.icon, QMessageBox::Warning);
        QVERIFY2(seen.text.contains(home->root() + "/config/Gamvex is not a folder"), qPrintable(seen.text));
        // The startup box was checked at Save, yet no entry may remain when the settings could not
        // be stored.
        QVERIFY(!QFile::exists(home->autostartPath()));
    }

    void pauseListRoundTrip_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("saved");
        // Names are trimmed at the ends only: "  game.exe  " becomes "game.exe" while "My Game,
        // Deluxe.exe" keeps its inner space and comma. The line holding just a tab is dropped.
        QTest::newRow("odd names, blank lines dropped")
            << "mpv\n  game.exe  \n\nMy Game, Deluxe.exe\n@home\nsemi;colon\n\"quoted\" name\nback\\slash\n"
               "\u00c9quipe.exe\n\t\n"
            << QStringList{"mpv", "game.exe", "My Game, Deluxe.exe", "@home", "semi;colon", "\"quoted\" name",
                           "back\\slash", "\u00c9quipe.exe"};
        // A comma separates list items in an INI file, so a lone name containing one must not come
        // back as two.
        QTest::newRow("one name with a comma") << "Game, The.exe" << QStringList{"Game, The.exe"};
        // QSettings marks its own encoded values with a leading @, so such a name must be escaped
        // to survive as text.
        QTest::newRow("one name like a stored value") << "@Invalid()" << QStringList{"@Invalid()"};
        QTest::newRow("Windows line ends") << "mpv\r\nvlc\r\n" << QStringList{"mpv", "vlc"};
        QTest::newRow("only blank lines") << "\n  \n" << QStringList{};
    }
    void pauseListRoundTrip()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, saved);
        // Starting from an existing list shows that Save replaces it and does not add to it.
        savePausePrograms({"old one"});
        settings dialog;
        QCOMPARE(programsEdit(dialog)->toPlainText(), QString("old one"));
        runDialog(dialog, [&](settings &shown) {
            programsEdit(shown)->setPlainText(typed);
            QTest::mouseClick(button(shown, "Save"), Qt::LeftButton);
        });
        // Checked twice: through a copy of the file, and through the normal loader inside this
        // process.
        QCOMPARE(pauseProgramsOnDisk(), saved);
        QCOMPARE(loadPausePrograms(), saved);
        // Emptied, the list stays empty: the key is kept, or the profiling
        // tools would come back as the defaults.
        QVERIFY(home->settingsBytes().contains("\npause_programs="));
        settings again;
        QCOMPARE(programsEdit(again)->toPlainText(), saved.join('\n'));
    }

    // What other writers (an older version, the user) may have left.
    void pauseListAsStored_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QStringList>("programs");
        QStringList defaults;
        for (const char *name : kDefaultPausePrograms)
            defaults << QString::fromLatin1(name);
        // With no line given, the file holds only the lock flag. A missing key means the defaults,
        // whereas the next row's key without a value means an empty list.
        QTest::newRow("absent: the profiling tools") << QByteArray() << defaults;
        QTest::newRow("empty") << QByteArray("pause_programs=") << QStringList{};
        QTest::newRow("one") << QByteArray("pause_programs=mpv") << QStringList{"mpv"};
        // The blank item goes, the quoted "a, b" stays one name despite its comma, and the spaces
        // before vlc are trimmed, leaving three names.
        QTest::newRow("list with blanks") << QByteArray("pause_programs=mpv, , \"a, b\",  vlc")
                                          << QStringList{"mpv", "a, b", "vlc"};
    }
    void pauseListAsStored()
    {
        QFETCH(QByteArray, line);
        QFETCH(QStringList, programs);
        // Opening a file for writing does not create its folders.
        QDir().mkpath(QFileInfo(home->settingsPath()).absolutePath());
        QFile file(home->settingsPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Written as raw bytes, since QSettings would apply its own quoting and the row's line
        // would not arrive as given. [General] is where QSettings keeps keys without a group.
        file.write("[General]\nlock=1\n" + line + "\n");
        // Closing flushes the buffered bytes; the copy made in the next step could otherwise lack
        // them.
        file.close();
        QCOMPARE(pauseProgramsOnDisk(), programs);
    }

    void leavingWithoutSaveWritesNothing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel") << "cancel";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("close button") << "close";
    }
    void leavingWithoutSaveWritesNothing()
    {
        QFETCH(QString, how);
        // The stored "true" is deliberate: a save would rewrite it as "0" or "1", so even an
        // otherwise harmless write changes the bytes.
        home->store({{"windows_startup", "0"}, {"startup_apply", "true"}, {"tray_minimize", "1"}});
        savePausePrograms({"mpv", "Game, The.exe"});
        const QByteArray before = home->settingsBytes();
        settings dialog;
        const int result = runDialog(dialog, [&](settings &shown) {
            // Every box and the list are set to something other than what is stored, so a write of
            // any of them would be noticed.
            box(shown, kStartup)->setChecked(true);
            box(shown, kApply)->setChecked(true);
            box(shown, kTray)->setChecked(false);
            programsEdit(shown)->setPlainText("vlc");
            if (how == "cancel")
                QTest::mouseClick(button(shown, "Cancel"), Qt::LeftButton);
            else if (how == "escape")
                QTest::keyClick(&shown, Qt::Key_Escape);
            else
                shown.close();
        });
        QCOMPARE(result, 0);
        QCOMPARE(home->settingsBytes(), before);
        // The extra parentheses keep the preprocessor from splitting the macro's argument at the
        // comma inside the braces.
        QCOMPARE(pauseProgramsOnDisk(), (QStringList{"mpv", "Game, The.exe"}));
        QVERIFY(!QFile::exists(home->autostartPath()));
    }
};

int main(int argc, char **argv)
{
    // Declared before the application object, so it is destroyed after it and stays valid for the
    // whole run.
    GuiTestHome testHome;
    home = &testHome;
    QApplication app(argc, argv);
    TestSettingsDialog test;
    // The result is the number of failed tests, so the process exits with 0 only if none failed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settingsdialog.moc"
