// The main window with the fake backend under the offscreen platform: its
// structure, the settings it reads and writes, and every action's effect on
// the monitors' ramps.

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QSettings>
#include <QScopeGuard>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <QtTest>

#include <cstdio>
#include <functional>
#include <memory>
#include <utility>

#include "app/pathtext.h"
#include "ui/curvetooltip.h"
#include "fakebackend.h"
#include "display/gammaops.h"
#include "guitestenv.h"
#include "ui/gvxmain.h"
#include "plotcheck.h"
#include "profilebuilder.h"
#include "ramp/profilegamma.h"
#include "ramp/rampfile.h"
#include "ramp/rampload.h"

#include "nightlight/compose.h"
#include "ui/settingsdialog.h"
#include "app/settingsstore.h"
#include <QComboBox>

namespace {

// A menu as a person reads it: each entry's text, a check box's state, "-"
// for a separator.
QString menuTexts(const QList<QAction *> &menu)
{
    QStringList texts;
    for (const QAction *action : menu)
        texts << (action->isSeparator() ? QStringLiteral("-")
                  : action->isCheckable()
                      ? action->text() + (action->isChecked() ? QStringLiteral(" (checked)") : QStringLiteral(" (unchecked)"))
                      : action->text());
    return texts.join(QStringLiteral(" | "));
}

GuiTestHome *home = nullptr;

// The window's widgets, found through the widget tree as a user sees them.
template <typename T>
T *childWith(QWidget &window, const std::function<bool(T *)> &match)
{
    for (T *candidate : window.findChildren<T *>(Qt::FindDirectChildrenOnly))
        if (match(candidate))
            return candidate;
    return nullptr;
}

QPushButton *pushButton(QWidget &window, const QString &text, int index = 0)
{
    int seen = 0;
    for (QPushButton *candidate : window.findChildren<QPushButton *>(Qt::FindDirectChildrenOnly))
        if (candidate->text() == text && seen++ == index)
            return candidate;
    return nullptr;
}

QLabel *monitorLabel(QWidget &window, int index)
{
    return childWith<QLabel>(window, [index](QLabel *l) { return l->text() == QString("Monitor %1").arg(index); });
}

QLineEdit *profileEdit(QWidget &window, int index)
{
    const auto edits = window.findChildren<QLineEdit *>(Qt::FindDirectChildrenOnly);
    return index < edits.size() ? edits[index] : nullptr;
}

QCheckBox *lockBox(QWidget &window)
{
    return window.findChild<QCheckBox *>(QString(), Qt::FindDirectChildrenOnly);
}

const LockLoop &lockOf(GvxMain &window)
{
    return window.lockLoop();
}

QSystemTrayIcon *trayIcon(QWidget &window)
{
    return window.findChild<QSystemTrayIcon *>(QString(), Qt::FindDirectChildrenOnly);
}

// The notice under the fixed row: its text while it shows, else nothing.
QString notice(QWidget &window)
{
    auto *label = window.findChild<QLabel *>(QStringLiteral("notice"), Qt::FindDirectChildrenOnly);
    return label && !label->isHidden() ? label->text() : QString();
}

QPushButton *noticeButton(QWidget &window, const char *name)
{
    auto *button = window.findChild<QPushButton *>(QLatin1String(name), Qt::FindDirectChildrenOnly);
    return button && !button->isHidden() ? button : nullptr;
}

void dismissNotice(QWidget &window)
{
    QPushButton *ok = noticeButton(window, "noticeClose");
    QVERIFY(ok);
    QTest::mouseClick(ok, Qt::LeftButton);
}

void invoke(QWidget &window, const char *slot)
{
    QVERIFY(QMetaObject::invokeMethod(&window, slot, Qt::DirectConnection));
}

// A profile whose vcgt gives every channel a straight line from `low` to
// `high`; different files give different ramps.
QString writeProfile(const QString &name, std::uint32_t low, std::uint32_t high)
{
    const QString path = home->root() + "/" + name;
    icctest::writeFile(QFile::encodeName(path).toStdString(),
                       icctest::buildProfile({{"vcgt", icctest::vcgtTable(3, 256, 2,
                           icctest::threeTimes(icctest::linearCurve(256, low, high))), {}, {}}}));
    return path;
}

icctest::Bytes profileBytes(std::uint32_t low, std::uint32_t high)
{
    return icctest::buildProfile({{"vcgt", icctest::vcgtTable(3, 256, 2,
        icctest::threeTimes(icctest::linearCurve(256, low, high))), {}, {}}});
}

DeviceRamp rampOf(const QString &path)
{
    GammaRamp ramp;
    if (loadRampFromFile(toFilesystemPath(path), ramp) != 1)
        qFatal("test profile %s unreadable", qPrintable(path));
    return resampleToDevice(ramp, 256);
}

DeviceRamp rampOf(const icctest::Bytes &profile)
{
    GammaRamp ramp;
    if (loadProfileGammaTable(profile.data(), profile.size(), ramp.red.data(), ramp.green.data(),
                              ramp.blue.data(), 256) != 1)
        qFatal("test profile unreadable");
    return resampleToDevice(ramp, 256);
}

const DeviceRamp kIdentity = resampleToDevice(identityRamp(), 256);

// A tooltip's text as a person reads it: what the toolkit takes for rich
// text is rendered, anything else shown as it is.
QString readAs(const QString &tooltip)
{
    if (!Qt::mightBeRichText(tooltip))
        return tooltip;
    QTextDocument document;
    document.setHtml(tooltip);
    return document.toPlainText();
}

// Whether a tooltip, as the toolkit renders it, holds a picture.
bool rendersPicture(const QString &tooltip)
{
    if (!Qt::mightBeRichText(tooltip))
        return false;
    QTextDocument document;
    document.setHtml(tooltip);
    return document.toHtml().contains("<img");
}

// A label that shows one line of text (not a picture or a document).
const QLabel *textLabel(const QWidget *widget)
{
    const auto *label = qobject_cast<const QLabel *>(widget);
    if (!label || label->text().isEmpty() || label->wordWrap() || label->textFormat() == Qt::RichText ||
        (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text())))
        return nullptr;
    return label;
}

// What of a control a person sees: a label's text where it is drawn, the
// whole control otherwise.
QRect seenPart(const QWidget *widget)
{
    const QLabel *label = textLabel(widget);
    if (!label)
        return widget->geometry();
    const QRect contents = label->contentsRect().translated(label->pos());
    const int textWidth = label->fontMetrics().horizontalAdvance(label->text());
    int left = contents.left();
    if (label->alignment() & Qt::AlignRight)
        left = contents.right() + 1 - textWidth;
    else if (label->alignment() & Qt::AlignHCenter)
        left = contents.left() + (contents.width() - textWidth) / 2;
    return QRect(left, contents.top(), textWidth, contents.height());
}

// Whether every text a person reads on the control fits in it.
bool textFits(const QWidget *widget)
{
    if (const auto *box = qobject_cast<const QCheckBox *>(widget))
        return box->width() >= box->sizeHint().width() && box->height() >= box->fontMetrics().height();
    if (const auto *button = qobject_cast<const QPushButton *>(widget))
        return button->width() >= button->fontMetrics().horizontalAdvance(button->text());
    if (const QLabel *label = textLabel(widget))
        return label->contentsRect().width() >= label->fontMetrics().horizontalAdvance(label->text()) &&
               label->contentsRect().height() >= label->fontMetrics().height();
    return true;
}

QString describe(const QWidget *widget)
{
    QString text;
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
        text = button->text();
    else if (const auto *label = qobject_cast<const QLabel *>(widget))
        text = textLabel(label) ? label->text() : label->toolTip();
    const QRect r = seenPart(widget);
    return QStringLiteral("%1 '%2' at %3,%4 %5x%6")
        .arg(QLatin1String(widget->metaObject()->className()), text)
        .arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// `later` lies after `earlier` as a person reads a line: to its right, and
// on the same line (each one's middle within the other's height).
bool readAfter(const QRect &earlier, const QRect &later)
{
    return later.left() > earlier.right() && later.top() <= earlier.center().y() &&
           earlier.center().y() <= later.bottom() && earlier.top() <= later.center().y() &&
           later.center().y() <= earlier.bottom();
}

// The window as a person sees it with `rows` monitor rows and no notice:
// every control shows, inside the window, whole (its text not cut), none
// over another; each row reads label, grab, profile, choose from left to
// right, the rows go down in the monitors' order and the fixed row (lock,
// Apply, Reset, settings, about) comes last; the window holds no empty band
// wider than its margins on the other side, and the user cannot resize it.
void checkWhatTheWindowShows(GvxMain &window, int rows)
{
    const QRect inside = window.rect();
    // The controls lie on the window itself; its central area and its empty
    // status bar are the ground under them and show nothing.
    const QList<const QWidget *> ground = {window.centralWidget(), window.findChild<QStatusBar *>()};
    QList<QWidget *> shown;
    for (QWidget *child : window.findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (!child->isWindow() && child->isVisibleTo(&window) && !ground.contains(child))
            shown << child;
    QVERIFY(!shown.isEmpty());
    QRect used;
    for (int i = 0; i < shown.size(); ++i) {
        const QRect part = seenPart(shown[i]);
        QVERIFY2(inside.contains(part), qPrintable(describe(shown[i]) + " is not inside the window"));
        QVERIFY2(textFits(shown[i]), qPrintable(describe(shown[i]) + ": its text is cut"));
        for (int j = 0; j < i; ++j)
            QVERIFY2(!part.intersects(seenPart(shown[j])),
                     qPrintable(describe(shown[i]) + " lies over " + describe(shown[j])));
        used |= part;
    }

    QRect previousRow;
    for (int i = 0; i < rows; ++i) {
        const QList<QWidget *> row = {monitorLabel(window, i), pushButton(window, "*", i), profileEdit(window, i),
                                      pushButton(window, "...", i)};
        QRect whole;
        for (int k = 0; k < row.size(); ++k) {
            QVERIFY2(row[k] && shown.contains(row[k]), qPrintable(QStringLiteral("row %1 misses a control").arg(i)));
            if (k > 0)
                QVERIFY2(readAfter(seenPart(row[k - 1]), seenPart(row[k])),
                         qPrintable(describe(row[k]) + " does not follow " + describe(row[k - 1])));
            whole |= seenPart(row[k]);
        }
        QVERIFY2(previousRow.isNull() || whole.top() > previousRow.bottom(),
                 qPrintable(QStringLiteral("row %1 is not below row %2").arg(i).arg(i - 1)));
        previousRow = whole;
    }
    QLabel *settingsLink = childWith<QLabel>(window, [](QLabel *l) { return l->toolTip() == "Settings"; });
    const QList<QWidget *> fixedRow = {lockBox(window), pushButton(window, "Apply"), pushButton(window, "Reset"),
                                       settingsLink, pushButton(window, "?")};
    for (int k = 0; k < fixedRow.size(); ++k) {
        QVERIFY2(fixedRow[k] && shown.contains(fixedRow[k]), "the fixed row misses a control");
        QVERIFY2(previousRow.isNull() || seenPart(fixedRow[k]).top() > previousRow.bottom(),
                 qPrintable(describe(fixedRow[k]) + " is not below the rows"));
        if (k > 0)
            QVERIFY2(readAfter(seenPart(fixedRow[k - 1]), seenPart(fixedRow[k])),
                     qPrintable(describe(fixedRow[k]) + " does not follow " + describe(fixedRow[k - 1])));
    }

    const int left = used.left(), top = used.top();
    const int right = inside.right() - used.right(), bottom = inside.bottom() - used.bottom();
    QVERIFY2(right <= 2 * left && bottom <= 2 * top,
             qPrintable(QStringLiteral("margins left %1, top %2, right %3, bottom %4")
                            .arg(left)
                            .arg(top)
                            .arg(right)
                            .arg(bottom)));

    const QSize size = window.size();
    QCOMPARE(window.minimumSize(), size);
    QCOMPARE(window.maximumSize(), size);
    window.resize(size.width() + 134, size.height() + 1890);
    QCOMPARE(window.size(), size);
}

// Acts on the next modal dialog from inside its event loop.
template <typename Dialog>
void whenModal(std::function<void(Dialog *)> act)
{
    auto *poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        if (auto *dialog = qobject_cast<Dialog *>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            act(dialog);
        }
    });
    poll->start();
}

// Types `path` as the file name and accepts, as a user would. (selectFile
// leaves the name field alone while it has the focus.) Repeated until the
// dialog closes, since it reads its folder in a thread.
void choose(QFileDialog *dialog, const QString &path)
{
    QPointer<QFileDialog> guarded(dialog);
    auto *retry = new QTimer;
    retry->setInterval(20);
    QObject::connect(retry, &QTimer::timeout, [guarded, path, retry] {
        if (!guarded || !guarded->isVisible()) {
            retry->stop();
            retry->deleteLater();
            return;
        }
        auto *name = guarded->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        name->setText(path);
        static_cast<QDialog *>(guarded.data())->accept();
    });
    retry->start();
}

void pressOk(QMessageBox *box)
{
    box->button(QMessageBox::Ok)->click();
}

// The child process for the failed enumeration: reports what the box showed.
int runEnumerationFailure(int argc, char **argv)
{
    QApplication app(argc, argv);
    FakeBackend backend(2);
    backend.enumerationFails = true;
    whenModal<QMessageBox>([](QMessageBox *box) {
        std::printf("%s|%s|%d|%d|%d\n", qPrintable(box->windowTitle()), qPrintable(box->text()),
                    int(box->icon() == QMessageBox::Critical), int(box->standardButtons()),
                    int(box->parentWidget() != nullptr));
        std::fflush(stdout);
        pressOk(box);
    });
    GvxMain window(backend);
    if (!window.monitorsEnumerated())
        return -1;  // what the program's entry does then
    std::puts("constructor returned");
    return 0;
}

}  // namespace

class TestGvxMain : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        home->clear();
        qunsetenv("GAMVEX_TEST_LOCK_INTERVAL_MS");
    }

    // What users read and where it sits: the texts of every control, the
    // tray's and a row's tooltip, and the window of two rows as a person sees
    // it (rows follow the monitors, 32 at most).
    void whatUsersSee()
    {
        const QFont before = QApplication::font();
        const auto restore = qScopeGuard([&] { QApplication::setFont(before); });
        QFont small = before;
        small.setPixelSize(8);
        QApplication::setFont(small);
        FakeBackend backend(2);
        GvxMain window(backend);
        FakeBackend many(33);
        GvxMain crowded(many);
        QLabel *settingsLink = childWith<QLabel>(window, [](QLabel *l) { return l->toolTip() == "Settings"; });
        const QList<QAction *> menu = trayIcon(window)->contextMenu()->actions();
#ifdef _WIN32
        const QString resetTip = "Reset to default Windows ICC profile(s)";
#else
        const QString resetTip = "Reset to the system's ICC profile(s)";
#endif
        const struct {
            const char *what;
            QString shown;
            QString expected;
        } table[] = {
            {"window title", window.windowTitle(), "Gamvex"},
            {"rows for 33 monitors", QString::number(crowded.findChildren<QLineEdit *>(Qt::FindDirectChildrenOnly).size()),
             "32"},
            {"row label", monitorLabel(window, 1) ? monitorLabel(window, 1)->text() : QString(), "Monitor 1"},
            {"row tooltip", readAs(monitorLabel(window, 0)->toolTip()), "FAKE0, 1024 × 768\nno profile chosen"},
            {"grab", pushButton(window, "*", 1)->toolTip(), "Grab & save monitor #1 current gamma ramp"},
            {"choose", pushButton(window, "...", 1)->toolTip(), "Choose ICC profile to use for monitor #1"},
            {"apply", pushButton(window, "Apply")->toolTip(), "Apply selected ICC profile(s) gamma ramp"},
            {"lock", lockBox(window)->text(), "Lock profile(s)"},
            {"lock tooltip", lockBox(window)->toolTip(),
             "Try to avoid other applications to override selected ICC profile gamma ramp"},
            {"reset", pushButton(window, "Reset")->toolTip(), resetTip},
            {"about", pushButton(window, "?")->toolTip(), "About"},
            {"settings link", settingsLink ? settingsLink->toolTip() : QString(), "Settings"},
            {"tray tooltip", readAs(trayIcon(window)->toolTip()),
             "Gamvex\nMonitor 0 (FAKE0): no profile chosen\nMonitor 1 (FAKE1): no profile chosen"},
            {"tray menu", menuTexts(menu), "Night light (unchecked) | - | Quit"},
        };
        for (const auto &row : table)
            QVERIFY2(row.shown == row.expected,
                     qPrintable(QStringLiteral("%1: '%2'").arg(QLatin1String(row.what), row.shown)));
        checkWhatTheWindowShows(window, 2);
    }

    // With larger fonts (Linux's default, a user's choice) a text that would
    // be cut makes its control grow and what follows it move: every label
    // and the lock's text are whole, nothing overlaps, the window is as much
    // wider as its texts need, and its height still follows the rows, row
    // for row.
    void geometryGrowsForText_data()
    {
        QTest::addColumn<int>("pixelSize");
        QTest::newRow("13 px") << 13;
        QTest::newRow("16 px") << 16;
        QTest::newRow("22 px") << 22;
    }
    void geometryGrowsForText()
    {
        QFETCH(int, pixelSize);
        const QFont before = QApplication::font();
        const auto restore = qScopeGuard([&] { QApplication::setFont(before); });
        QFont font = before;
        font.setPixelSize(8);
        QApplication::setFont(font);
        FakeBackend smallBackend(12);
        GvxMain small(smallBackend);
        font.setPixelSize(pixelSize);
        QApplication::setFont(font);
        FakeBackend backend(12), twoBackend(2);
        GvxMain window(backend), two(twoBackend);

        checkWhatTheWindowShows(window, 12);
        if (QTest::currentTestFailed())
            return;
        checkWhatTheWindowShows(two, 2);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(window.width() >= small.width(), "the window narrowed for larger texts");
        if (pixelSize >= 22)
            QVERIFY2(window.width() > small.width(), "the window did not widen for texts that need it");
        // Ten rows more make the window taller by ten rows' steps.
        const int step = pushButton(window, "*", 1)->y() - pushButton(window, "*", 0)->y();
        QVERIFY(step > 0);
        for (int i = 1; i < 12; ++i)
            QCOMPARE(pushButton(window, "*", i)->y() - pushButton(window, "*", i - 1)->y(), step);
        QCOMPARE(window.height() - two.height(), 10 * step);
    }

    void pictures()
    {
        FakeBackend backend(0);
        GvxMain window(backend);  // registers the compiled-in pictures
        for (const char *name : {":/GvxMain/systray.png", ":/GvxMain/settings.png"}) {
            const QImage picture(name);
            QCOMPARE(picture.size(), QSize(16, 16));
            QVERIFY2(picture.pixelColor(8, 8).alpha() > 0 || picture.pixelColor(4, 8).alpha() > 0, name);
        }
        for (int size : {16, 32, 48, 64, 128, 256})
            QCOMPARE(QImage(QString(":/icons/gamvex-%1.png").arg(size)).size(), QSize(size, size));
    }

    void enumerationFailureEndsWithError()
    {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {"--enumeration-fails"});
        QVERIFY(child.waitForFinished(20000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 255);  // -1
        QCOMPARE(child.readAllStandardOutput(),
                 QByteArray("Error|Couldn't enum monitor(s)|1|") +
                     QByteArray::number(int(QMessageBox::Ok)) + "|1\n");
        QVERIFY(!QFile::exists(home->settingsPath()));
    }

    void loadSettings()
    {
        const QString first = writeProfile("first.icc", 0, 40000);
        const QString detached = writeProfile("detached.icc", 0, 30000);
        home->store({{"monitor0", first},
                     {"monitor1", home->root() + "/missing.icc"},
                     {"monitor5", detached},
                     {"monitor32", first}});
        FakeBackend backend(2);
        {
            GvxMain window(backend);
            QCOMPARE(profileEdit(window, 0)->text(), first);
            QCOMPARE(profileEdit(window, 1)->text(), QString());
            QCOMPARE(backend.monitors[0].writes, 0);  // nothing applied without startup_apply
        }
        // The missing file's path and the detached monitor's path survive.
        QCOMPARE(home->stored("monitor0"), first);
        QCOMPARE(home->stored("monitor1"), home->root() + "/missing.icc");
        QCOMPARE(home->stored("monitor5"), detached);
        QCOMPARE(home->stored("monitor32"), first);
        QCOMPARE(home->stored("lock"), QString("0"));
        QCOMPARE(home->stored("minimized"), QString("0"));
    }

    void lockFlag_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("on");
        QTest::newRow("1") << "1" << true;
        QTest::newRow("true") << "true" << false;
        QTest::newRow("2") << "2" << false;
    }
    void lockFlag()
    {
        QFETCH(QString, stored);
        QFETCH(bool, on);
        home->store({{"lock", stored}});
        FakeBackend backend(1);
        {
            GvxMain window(backend);
            QCOMPARE(lockBox(window)->isChecked(), on);
            QCOMPARE(lockOf(window).locked(), on);
        }
        QCOMPARE(home->stored("lock"), QString(on ? "1" : "0"));
    }

    // lock / startup_apply: when the chosen ramps first reach the monitors.
    void startupApplyAndLock_data()
    {
        QTest::addColumn<bool>("lock");
        QTest::addColumn<bool>("startupApply");
        QTest::newRow("neither") << false << false;
        QTest::newRow("lock only") << true << false;
        QTest::newRow("startup apply only") << false << true;
        QTest::newRow("both") << true << true;
    }
    void startupApplyAndLock()
    {
        QFETCH(bool, lock);
        QFETCH(bool, startupApply);
        const QString a = writeProfile("a.icc", 1000, 50000);
        const QString b = writeProfile("b.icc", 0, 30000);
        home->store({{"monitor0", a}, {"monitor1", b}, {"lock", lock ? "1" : "0"},
                     {"startup_apply", startupApply ? "1" : "0"}});
        FakeBackend backend(2);
        GvxMain window(backend);
        const DeviceRamp atStart = startupApply ? rampOf(a) : kIdentity;
        QCOMPARE(backend.monitors[0].ramp, atStart);
        QCOMPARE(backend.monitors[1].ramp, startupApply ? rampOf(b) : kIdentity);
        QCOMPARE(backend.monitors[0].writes, startupApply ? 1 : 0);
        QCOMPARE(lockOf(window).locked(), lock);
        if (lock) {
            QCOMPARE(lockOf(window).periodMs(), 3000);
            invoke(window, "applyProfileTimerTimeout");
            QCOMPARE(backend.monitors[0].ramp, rampOf(a));
            QCOMPARE(backend.monitors[1].ramp, rampOf(b));
            QCOMPARE(backend.monitors[0].writes, 1);  // a tick that finds it right writes nothing
        }
    }

    // A display change (mode set, monitor attached, resume) puts the chosen
    // ramps back at once under the lock, once per burst, and never without it.
    void displayChangeReapplies_data()
    {
        QTest::addColumn<bool>("lock");
        QTest::newRow("locked") << true;
        QTest::newRow("not locked") << false;
    }
    void displayChangeReapplies()
    {
        QFETCH(bool, lock);
        const QString a = writeProfile("a.icc", 1000, 50000);
        home->store({{"monitor0", a}, {"lock", lock ? "1" : "0"}, {"startup_apply", "1"}});
        FakeBackend backend(2);
        GvxMain window(backend);
        QCOMPARE(backend.monitors[0].ramp, rampOf(a));
        const int writesBefore = backend.monitors[0].writes;

        // What a driver does on a mode set: the ramp goes back to identity,
        // and the server sends several notifications in a row.
        backend.monitors[0].ramp = kIdentity;
        for (int i = 0; i < 10; ++i) {
            backend.signalDisplayChange();
            QTest::qWait(5);
        }
        QTest::qWait(300);  // well past the settling time, far short of a tick
        QCOMPARE(backend.monitors[0].ramp, lock ? rampOf(a) : kIdentity);
        QCOMPARE(backend.monitors[0].writes, writesBefore + (lock ? 1 : 0));
        QCOMPARE(backend.monitors[1].writes, 0);  // nothing chosen there

        // Unchanged ramps are not written again by a further event.
        backend.signalDisplayChange();
        QTest::qWait(300);
        QCOMPARE(backend.monitors[0].writes, writesBefore + (lock ? 1 : 0));
    }

    // Each slot goes with its monitor: the first of three goes away, the
    // rows are built again for the two left, which keep their own ramps and
    // paths; it comes back at the end and gets its own again at once.
    void slotsFollowTheirMonitors()
    {
        const QString a = writeProfile("a.icc", 1000, 50000);
        const QString b = writeProfile("b.icc", 0, 30000);
        const QString c = writeProfile("c.icc", 5000, 60000);
        // An older file: paths by index; the first run adopts the monitors.
        home->store({{"monitor0", a}, {"monitor1", b}, {"monitor2", c}, {"lock", "1"}, {"startup_apply", "1"}});
        FakeBackend backend(3);
        for (int i = 0; i < 3; ++i)
            backend.monitors[std::size_t(i)].identity = QStringLiteral("MON-%1").arg(i).toStdString();
        GvxMain window(backend);
        QCOMPARE(home->stored("monitor0_id"), QString("MON-0"));
        QCOMPARE(home->stored("monitor2_id"), QString("MON-2"));

        FakeBackend::Monitor first = backend.monitors[0];
        backend.monitors.erase(backend.monitors.begin());
        backend.monitors[0].ramp = kIdentity;  // what a driver may do on such a change
        backend.signalDisplayChange();
        QTest::qWait(300);
        QCOMPARE(window.findChildren<QLineEdit *>(Qt::FindDirectChildrenOnly).size(), 2);
        QCOMPARE(profileEdit(window, 0)->text(), b);
        QCOMPARE(profileEdit(window, 1)->text(), c);
        QCOMPARE(backend.monitors[0].ramp, rampOf(b));
        QCOMPARE(backend.monitors[1].ramp, rampOf(c));
        QVERIFY(trayIcon(window)->toolTip().contains("Monitor MON-0: monitor absent"));
        QCOMPARE(window.maximumHeight(), 20 + 30 * 2 + 30);

        // An enumeration that fails at a change opens no box and keeps the
        // rows as they were.
        backend.enumerationFails = true;
        backend.signalDisplayChange();
        QTest::qWait(300);
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(window.monitorsEnumerated());
        QCOMPARE(window.findChildren<QLineEdit *>(Qt::FindDirectChildrenOnly).size(), 2);
        backend.enumerationFails = false;

        first.ramp = kIdentity;
        backend.monitors.insert(backend.monitors.begin(), first);
        backend.signalDisplayChange();
        QTest::qWait(300);
        QCOMPARE(profileEdit(window, 0)->text(), a);
        QCOMPARE(backend.monitors[0].ramp, rampOf(a));
        QCOMPARE(backend.monitors[1].ramp, rampOf(b));
        QVERIFY(!trayIcon(window)->toolTip().contains("absent"));
        QVERIFY(trayIcon(window)->toolTip().contains("Monitor 0 (FAKE0): held"));
    }

    // Two monitors of one model that carry the same serial, told apart by
    // their connectors. Each keeps its own profile whether the file has no
    // identities yet or an earlier version gave both slots the twins'
    // common one; each row shows the path its monitor gets and says "held";
    // a new choice for the second row leaves the first one's alone, also
    // after a restart.
    void twinsKeepTheirOwnProfiles_data()
    {
        QTest::addColumn<QString>("storedIdentity");  // in both slots; empty: none stored
        QTest::newRow("older file") << QString();
        QTest::newRow("one identity in both slots") << "GVX-1001-00000457";
    }
    void twinsKeepTheirOwnProfiles()
    {
        QFETCH(QString, storedIdentity);
        const QString left = writeProfile("left.icc", 1000, 50000);
        const QString right = writeProfile("right.icc", 0, 30000);
        const QString chosen = writeProfile("chosen.icc", 5000, 60000);
        QList<QPair<QString, QString>> stored{{"monitor0", left}, {"monitor1", right}, {"lock", "1"},
                                               {"startup_apply", "1"}};
        if (!storedIdentity.isEmpty())
            stored += {{"monitor0_id", storedIdentity}, {"monitor1_id", storedIdentity}};
        home->store(stored);
        FakeBackend backend(2);
        backend.monitors[0].identity = "GVX-1001-00000457@FAKE0";
        backend.monitors[1].identity = "GVX-1001-00000457@FAKE1";
        const auto expectOwn = [&](GvxMain &window, const QString &second) {
            QCOMPARE(backend.monitors[0].ramp, rampOf(left));
            QCOMPARE(backend.monitors[1].ramp, rampOf(second));
            QCOMPARE(profileEdit(window, 0)->text(), left);
            QCOMPARE(profileEdit(window, 1)->text(), second);
            for (int row = 0; row < 2; ++row)
                QVERIFY2(readAs(monitorLabel(window, row)->toolTip()).endsWith("\nheld"),
                         qPrintable(monitorLabel(window, row)->toolTip()));
        };
        {
            GvxMain window(backend);
            expectOwn(window, right);
            whenModal<QFileDialog>([&](QFileDialog *dialog) { choose(dialog, chosen); });
            QTest::mouseClick(pushButton(window, "...", 1), Qt::LeftButton);
            invoke(window, "applyClicked");
            expectOwn(window, chosen);
        }
        backend.monitors[0].ramp = kIdentity;
        backend.monitors[1].ramp = kIdentity;
        GvxMain again(backend);
        expectOwn(again, chosen);
    }

    // A monitor's own name is shown as it is: an EDID name that looks like
    // markup is text in the row's tooltip (rich text there, so escaped) and
    // in the tray's (plain text), and a description without end is cut.
    void outsideTextShownAsText()
    {
        const QString a = writeProfile("a.icc", 1000, 50000);
        home->store({{"monitor0", a}, {"monitor1", a}});
        FakeBackend backend(2);
        backend.monitors[0].model = "<img src=/x>";
        backend.monitors[0].name = "<b>DP-1</b>";
        backend.monitors[1].model = QString(5000, 'w').toStdString();
        GvxMain window(backend);
        invoke(window, "applyClicked");
        const QString row = monitorLabel(window, 0)->toolTip();
        QVERIFY2(!rendersPicture(row), qPrintable(row));
        QCOMPARE(readAs(row), QString("<img src=/x> on <b>DP-1</b>, 1024 × 768\napplied (not locked)"));
        const QString tray = trayIcon(window)->toolTip();
        QVERIFY2(!Qt::mightBeRichText(tray), qPrintable(tray));
        QVERIFY2(tray.contains("Monitor 0 (<img src=/x>, <b>DP-1</b>): applied (not locked)"), qPrintable(tray));
        const QString long_ = readAs(monitorLabel(window, 1)->toolTip());
        QVERIFY2(long_.startsWith(QString(199, 'w') + QChar(0x2026) + " on FAKE1"), qPrintable(long_.left(300)));
        for (const QString &line : tray.split('\n'))
            QVERIFY2(line.size() < 300, qPrintable(line.left(300)));
    }

    // A path with a comma, as a user wrote it into the file by hand, reads
    // back as that path (the file's format takes it for a list) and is
    // written back so that it stays one.
    void pathWithCommaAsWritten()
    {
        const QString path = writeProfile("Dell, calibrated.icc", 1000, 50000);
        QDir().mkpath(QFileInfo(home->settingsPath()).absolutePath());
        {
            QFile file(home->settingsPath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[General]\nmonitor0=" + path.toUtf8() + "\nstartup_apply=1\n");
        }
        FakeBackend backend(1);
        {
            GvxMain window(backend);
            QCOMPARE(profileEdit(window, 0)->text(), path);
            QCOMPARE(backend.monitors[0].ramp, rampOf(path));
        }
        QCOMPARE(home->stored("monitor0"), path);
    }

    // The settings file cannot be written (its folder's place is taken by a
    // file: true for root too). The user's choice is shown and used, and the
    // window says, once in a box after the user's own action and each time
    // in the status bar, that it will not last.
    void settingsNotSavedIsTold()
    {
        const QString a = writeProfile("a.icc", 1000, 50000);
        {
            QFile inTheWay(home->root() + "/config/Gamvex");
            QVERIFY(inTheWay.open(QIODevice::WriteOnly));
        }
        FakeBackend backend(1);
        GvxMain window(backend);
        QString boxText;
        int boxes = 0;
        whenModal<QMessageBox>([&](QMessageBox *box) {
            ++boxes;
            boxText = box->text();
            pressOk(box);
        });
        lockBox(window)->setChecked(true);
        QTRY_COMPARE(boxes, 1);
        QVERIFY2(boxText.contains(QFileInfo(home->settingsPath()).absolutePath() + " is not a folder"),
                 qPrintable(boxText));
        QCOMPARE(notice(window), boxText);
        dismissNotice(window);

        whenModal<QFileDialog>([&](QFileDialog *dialog) { choose(dialog, a); });
        QTest::mouseClick(pushButton(window, "...", 0), Qt::LeftButton);
        QCOMPARE(profileEdit(window, 0)->text(), a);
        QCOMPARE(notice(window), boxText);
        QTest::qWait(100);
        QCOMPARE(boxes, 1);  // told once in a box
        QVERIFY(QFileInfo(home->root() + "/config/Gamvex").isFile());
        QFile::remove(home->root() + "/config/Gamvex");
    }

    // A monitor that was held and then refused is announced once (without
    // a tray: in the status bar, never in a box), shown in its tooltips, and
    // announced again only after it has been held in between.
    void refusalAnnouncedOnce()
    {
        const QString a = writeProfile("a.icc", 1000, 50000);
        home->store({{"monitor0", a}, {"lock", "1"}, {"startup_apply", "1"}});
        FakeBackend backend(1);
        GvxMain window(backend);
        QVERIFY(trayIcon(window)->toolTip().endsWith("Monitor 0 (FAKE0): held"));
        QCOMPARE(notice(window), QString());

        backend.monitors[0].ramp = kIdentity;
        backend.monitors[0].ignoreWrite = true;
        invoke(window, "applyProfileTimerTimeout");
        const QString announced = notice(window);
        QVERIFY2(announced.startsWith("Monitor 0 (FAKE0): refused by the driver ("), qPrintable(announced));
        QVERIFY(trayIcon(window)->toolTip().contains("refused by the driver"));
        QVERIFY(monitorLabel(window, 0)->toolTip().contains("refused by the driver"));
        dismissNotice(window);
        invoke(window, "applyProfileTimerTimeout");
        invoke(window, "applyProfileTimerTimeout");
        QCOMPARE(notice(window), QString());

        backend.monitors[0].ignoreWrite = false;
        invoke(window, "applyProfileTimerTimeout");
        QVERIFY(trayIcon(window)->toolTip().endsWith("held"));
        backend.monitors[0].refuseWrite = true;
        backend.monitors[0].ramp = kIdentity;
        invoke(window, "applyProfileTimerTimeout");
        QVERIFY(notice(window).contains("refused by the driver"));
    }

    // A refusal with the platform's long hint shows whole: the notice wraps,
    // the window grows until every line of it and its button fit, nothing
    // of the fixed row moves, and "OK" gives the window its size back.
    void noticeShowsWhole()
    {
        const QString a = writeProfile("a.icc", 1000, 50000);
        home->store({{"monitor0", a}, {"lock", "1"}, {"startup_apply", "1"}});
        FakeBackend backend(2);
        backend.monitors[0].refusalHint =
            "Windows takes only ramps close to the linear one unless GdiIcmGammaRange is 256 under "
            "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ICM";
        GvxMain window(backend);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QSize before = window.size();
        const QRect apply = pushButton(window, "Apply")->geometry();

        backend.monitors[0].ramp = kIdentity;
        backend.monitors[0].refuseWrite = true;
        invoke(window, "applyProfileTimerTimeout");
        const QString shown = notice(window);
        QVERIFY2(shown.endsWith("CurrentVersion\\ICM))"), qPrintable(shown));
        auto *label = window.findChild<QLabel *>(QStringLiteral("notice"), Qt::FindDirectChildrenOnly);
        QVERIFY(label->wordWrap());
        QVERIFY(label->geometry().top() >= apply.bottom());
        QVERIFY2(label->height() >= label->heightForWidth(label->width()) &&
                     label->height() > 2 * label->fontMetrics().height(),
                 "the text has all the lines it needs");
        QPushButton *ok = noticeButton(window, "noticeClose");
        QVERIFY(ok && ok->geometry().top() >= label->geometry().bottom());
        QTRY_VERIFY2(window.height() > ok->geometry().bottom(), "the window ends below the notice's button");
        QCOMPARE(window.width(), before.width());
        QCOMPARE(pushButton(window, "Apply")->geometry(), apply);

        dismissNotice(window);
        QCOMPARE(notice(window), QString());
        QTRY_COMPARE(window.size(), before);
    }

    // Where the system limits a ramp's range (Windows' GdiIcmGammaRange), a
    // refusal that names the limit offers to lift it: asked once in a box,
    // requested only after "Yes", the outcome told in the notice, and the
    // setting remembered so that a later start sees an update take it away.
    void fullRangeOffered()
    {
        const QString a = writeProfile("a.icc", 1000, 50000);
        home->store({{"monitor0", a}, {"lock", "1"}, {"startup_apply", "1"}});
        FakeBackend backend(1);
        backend.monitors[0].refusalHint = "Windows takes only ramps close to the linear one unless "
                                          "GdiIcmGammaRange is 256";
        backend.range = RampRangeLimit::RampRange::Restricted;
        GvxMain window(backend);
        QCOMPARE(notice(window), QString());
        backend.monitors[0].ramp = kIdentity;
        backend.monitors[0].refuseWrite = true;
        invoke(window, "applyProfileTimerTimeout");
        QTRY_VERIFY2(noticeButton(window, "noticeAction"), qPrintable(notice(window)));
        QPushButton *allow = noticeButton(window, "noticeAction");
        QCOMPARE(allow->text(), QStringLiteral("Allow full range..."));

        QString asked;
        whenModal<QMessageBox>([&](QMessageBox *box) {
            asked = box->text();
            box->button(QMessageBox::No)->click();
        });
        QTest::mouseClick(allow, Qt::LeftButton);
        QVERIFY(asked.contains("administrator") && asked.contains("after a restart"));
        QCOMPARE(backend.rangeRequests, 0);

        backend.rangeRequestFails = "Windows' consent prompt was declined: nothing changed";
        whenModal<QMessageBox>([](QMessageBox *box) { box->button(QMessageBox::Yes)->click(); });
        QTest::mouseClick(allow, Qt::LeftButton);
        QCOMPARE(backend.rangeRequests, 1);
        QVERIFY2(notice(window).contains("declined"), qPrintable(notice(window)));
        QVERIFY(noticeButton(window, "noticeAction"));
        QCOMPARE(home->stored("full_ramp_range"), QString());

        backend.rangeRequestFails.clear();
        whenModal<QMessageBox>([](QMessageBox *box) { box->button(QMessageBox::Yes)->click(); });
        QTest::mouseClick(noticeButton(window, "noticeAction"), Qt::LeftButton);
        QCOMPARE(backend.rangeRequests, 2);
        QVERIFY2(notice(window).contains("after a restart"), qPrintable(notice(window)));
        QVERIFY(!noticeButton(window, "noticeAction"));
        QCOMPARE(home->stored("full_ramp_range"), QStringLiteral("1"));
    }

    // The same refusal where the limit is not the cause offers nothing.
    void fullRangeNotOfferedWithoutTheLimit_data()
    {
        QTest::addColumn<int>("range");
        QTest::addColumn<QString>("hint");
        QTest::newRow("already full") << int(RampRangeLimit::RampRange::Full) << "GdiIcmGammaRange is 256";
        QTest::newRow("no such limit") << int(RampRangeLimit::RampRange::Unrestricted) << "GdiIcmGammaRange is 256";
        QTest::newRow("another reason") << int(RampRangeLimit::RampRange::Restricted) << "HDR is on";
    }
    void fullRangeNotOfferedWithoutTheLimit()
    {
        QFETCH(int, range);
        QFETCH(QString, hint);
        const QString a = writeProfile("a.icc", 1000, 50000);
        home->store({{"monitor0", a}, {"lock", "1"}, {"startup_apply", "1"}});
        FakeBackend backend(1);
        backend.monitors[0].refusalHint = hint.toStdString();
        backend.range = static_cast<RampRangeLimit::RampRange>(range);
        GvxMain window(backend);
        backend.monitors[0].ramp = kIdentity;
        backend.monitors[0].refuseWrite = true;
        invoke(window, "applyProfileTimerTimeout");
        QVERIFY(notice(window).contains(hint));
        QTest::qWait(50);
        QVERIFY(!noticeButton(window, "noticeAction"));
    }

    // At start: a full range seen before and gone now (a feature update
    // resets it) is told once, with the offer; one seen for the first time is
    // remembered without a word.
    void fullRangeCheckedAtStart_data()
    {
        QTest::addColumn<QString>("remembered");
        QTest::addColumn<int>("range");
        QTest::addColumn<bool>("told");
        QTest::addColumn<QString>("rememberedAfter");
        QTest::newRow("removed by an update") << "1" << int(RampRangeLimit::RampRange::Restricted) << true << "0";
        QTest::newRow("still there") << "1" << int(RampRangeLimit::RampRange::Full) << false << "1";
        QTest::newRow("there, first seen") << "" << int(RampRangeLimit::RampRange::Full) << false << "1";
        QTest::newRow("never there") << "" << int(RampRangeLimit::RampRange::Restricted) << false << "";
        QTest::newRow("no such limit") << "1" << int(RampRangeLimit::RampRange::Unrestricted) << false << "1";
    }
    void fullRangeCheckedAtStart()
    {
        QFETCH(QString, remembered);
        QFETCH(int, range);
        QFETCH(bool, told);
        QFETCH(QString, rememberedAfter);
        if (!remembered.isEmpty())
            home->store({{"full_ramp_range", remembered}});
        FakeBackend backend(1);
        backend.range = static_cast<RampRangeLimit::RampRange>(range);
        {
            GvxMain window(backend);
            QCOMPARE(notice(window).contains("no longer 256"), told);
            QCOMPARE(noticeButton(window, "noticeAction") != nullptr, told);
        }
        QCOMPARE(home->stored("full_ramp_range"), rememberedAfter);
        GvxMain again(backend);
        QCOMPARE(notice(again), QString());
    }

    // The system's own calibration loader, on: told once when Gamvex first
    // holds a monitor, never while nothing is held, and switched only
    // through the settings dialog's box after Save.
    void systemLoaderToldAndSwitched()
    {
        const QString a = writeProfile("a.icc", 1000, 50000);
        FakeBackend backend(1);
        backend.loader = true;
        backend.loaderNote = "Windows loads display calibration itself: turn it off";
        GvxMain window(backend);
        QCOMPARE(notice(window), QString());  // nothing held yet
        whenModal<QFileDialog>([&](QFileDialog *dialog) { choose(dialog, a); });
        QTest::mouseClick(pushButton(window, "...", 0), Qt::LeftButton);
        QTest::mouseClick(pushButton(window, "Apply"), Qt::LeftButton);
        QTRY_COMPARE(notice(window), QString::fromStdString(backend.loaderNote));
        dismissNotice(window);
        QTest::mouseClick(pushButton(window, "Apply"), Qt::LeftButton);
        lockBox(window)->setChecked(true);
        QTest::qWait(50);
        QCOMPARE(notice(window), QString());
        QVERIFY(backend.loaderSwitches.empty());

        for (const bool save : {false, true}) {
            bool shownOn = false;
            whenModal<QDialog>([&](QDialog *dialog) {
                QCheckBox *box = childWith<QCheckBox>(
                    *dialog, [](QCheckBox *c) { return c->text() == "Use Windows display calibration"; });
                QVERIFY(box);
                shownOn = box->isChecked();
                box->setChecked(false);
                pushButton(*dialog, save ? "Save" : "Cancel")->click();
            });
            invoke(window, "settingsClicked");
            QVERIFY(shownOn);
            QCOMPARE(backend.loaderSwitches, save ? std::vector<bool>{false} : std::vector<bool>{});
        }
    }

    // While a listed program runs, the lock neither restores nor writes and
    // the monitors show "paused"; once it ends, the ramp is back within the
    // short look-again period, long before the lock's next tick.
    void pausedWhileListedProgramRuns()
    {
        const QString a = writeProfile("a.icc", 1000, 50000);
        const QString program = home->root() + "/gamvexpausetest";
        QVERIFY(QFile::copy("/bin/sleep", program));
        home->store({{"monitor0", a}, {"lock", "1"}, {"startup_apply", "1"}});
        {
            QSettings file(home->settingsPath(), QSettings::IniFormat);
            file.setValue("pause_programs", QStringList{"gamvexpausetest"});
        }
        FakeBackend backend(1);
        GvxMain window(backend);
        QProcess game;
        game.start(program, {"30"});
        QVERIFY(game.waitForStarted());
        backend.monitors[0].ramp = kIdentity;  // the program's own ramp
        const int writes = backend.monitors[0].writes;
        invoke(window, "applyProfileTimerTimeout");
        QCOMPARE(backend.monitors[0].ramp, kIdentity);
        QCOMPARE(backend.monitors[0].writes, writes);
        QVERIFY2(trayIcon(window)->toolTip().endsWith("paused (while gamvexpausetest runs)"),
                 qPrintable(trayIcon(window)->toolTip()));
        QTest::qWait(700);
        QCOMPARE(backend.monitors[0].ramp, kIdentity);
        game.kill();
        game.waitForFinished();
        QTRY_COMPARE_WITH_TIMEOUT(backend.monitors[0].ramp, rampOf(a), 1500);
        // Told by the lock's own thread: the window shows it at its next turn.
        QTRY_VERIFY(trayIcon(window)->toolTip().endsWith("held"));
    }

    // Hovering a row's path shows the file's curves, read when the tooltip
    // opens; a row without a usable file shows none.
    void curveTooltip()
    {
        // Three channels apart from each other, so each curve can be found.
        const QString a = home->root() + "/three curves.icc";
        std::vector<std::uint32_t> curves = icctest::linearCurve(256, 0, 65535);
        const auto green = icctest::linearCurve(256, 0, 30000);
        const auto blue = icctest::linearCurve(256, 30000, 60000);
        curves.insert(curves.end(), green.begin(), green.end());
        curves.insert(curves.end(), blue.begin(), blue.end());
        icctest::writeFile(QFile::encodeName(a).toStdString(),
                           icctest::buildProfile({{"vcgt", icctest::vcgtTable(3, 256, 2, curves), {}, {}}}));
        home->store({{"monitor0", a}});
        FakeBackend backend(2);
        GvxMain window(backend);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        auto hover = [&](int row) {
            QLineEdit *edit = profileEdit(window, row);
            QHelpEvent event(QEvent::ToolTip, QPoint(10, 10), edit->mapToGlobal(QPoint(10, 10)));
            QApplication::sendEvent(edit, &event);
            return QToolTip::isVisible() ? QToolTip::text() : QString();
        };
        const QString text = hover(0);
        const QRegularExpression inline_(QStringLiteral("src=\"data:image/png;base64,([^\"]+)\""));
        const QRegularExpressionMatch match = inline_.match(text);
        QVERIFY2(match.hasMatch(), qPrintable(text.left(200)));
        QImage picture;
        QVERIFY(picture.loadFromData(QByteArray::fromBase64(match.captured(1).toLatin1()), "PNG"));
        QCOMPARE(picture.size(), QSize(CurveTooltip::kWidth, CurveTooltip::kHeight));
        GammaRamp ramp;
        QCOMPARE(loadRampFromFile(toFilesystemPath(a), ramp), 1);
        QCOMPARE(plotcheck::missingCurves(picture, ramp), QString());

        QToolTip::hideText();
        QTRY_VERIFY(!QToolTip::isVisible());
        QCOMPARE(hover(1), QString());  // nothing chosen for that row
        QVERIFY(QFile::remove(a));
        QCOMPARE(hover(0), QString());  // read afresh: the file is gone now
        QCOMPARE(profileEdit(window, 0)->toolTip(), QString());  // the row's texts stay as they were
    }

    void startMinimised_data()
    {
        QTest::addColumn<QString>("minimized");
        QTest::addColumn<QString>("trayMinimize");
        QTest::addColumn<bool>("expectMinimised");
        QTest::newRow("normal") << "0" << "0" << false;
        QTest::newRow("minimised") << "1" << "0" << true;
        QTest::newRow("true is off") << "true" << "0" << false;
        // No tray on the offscreen platform: minimised, never hidden.
        QTest::newRow("tray wanted, none there") << "1" << "1" << true;
    }
    void startMinimised()
    {
        QFETCH(QString, minimized);
        QFETCH(QString, trayMinimize);
        QFETCH(bool, expectMinimised);
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        home->store({{"minimized", minimized}, {"tray_minimize", trayMinimize}});
        FakeBackend backend(1);
        {
            GvxMain window(backend);
            window.setVisible(true);
            QTest::qWait(60);  // past the hide that going to a tray would schedule
            QCOMPARE(window.isMinimized(), expectMinimised);
            QVERIFY(window.isVisible());
            QCOMPARE(window.windowType(), Qt::Window);
            QVERIFY(!trayIcon(window)->isVisible());
        }
        QCOMPARE(home->stored("minimized"), QString(expectMinimised ? "1" : "0"));
    }

    void minimiseWithoutTrayStaysReachable()
    {
        home->store({{"tray_minimize", "1"}});
        FakeBackend backend(1);
        GvxMain window(backend);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.showMinimized();
        QTest::qWait(60);
        QVERIFY(window.isMinimized());
        QVERIFY(window.isVisible());
        QCOMPARE(window.windowType(), Qt::Window);
        QVERIFY(!trayIcon(window)->isVisible());
        window.showNormal();
        QVERIFY(!window.isMinimized());
        QVERIFY(window.isVisible());
    }

    // Which slots "Apply" takes: a row, an existing file, an index below the count.
    void applyTakesOnlyUsableSlots()
    {
        const QString a = writeProfile("a.icc", 1000, 50000);
        const QString b = writeProfile("b.icc", 0, 30000);
        const QString gone = writeProfile("gone.icc", 0, 20000);
        const QString snapshot = home->root() + "/c.GVX";
        GammaRamp grabbed = identityRamp();
        grabbed.red.fill(1234);
        QVERIFY(writeRampFile(toFilesystemPath(snapshot), grabbed));
        home->store({{"monitor0", a}, {"monitor1", gone}, {"monitor2", snapshot}, {"monitor3", b}});
        FakeBackend backend(4);
        GvxMain window(backend);
        QFile::remove(gone);
        backend.monitors.pop_back();  // monitor 3 went away after start: its row stays

        invoke(window, "applyClicked");
        QCOMPARE(backend.monitors[0].ramp, rampOf(a));
        QCOMPARE(backend.monitors[1].writes, 0);
        QCOMPARE(backend.monitors[2].ramp, resampleToDevice(grabbed, 256));
        QCOMPARE(profileEdit(window, 1)->text(), gone);  // skipped silently, still shown
        QCOMPARE(backend.openContexts, 0);

        invoke(window, "applyClicked");  // the user's Apply always writes
        QCOMPARE(backend.monitors[0].writes, 2);
    }

    void pathOutsideLatin1IsApplied()
    {
        const QString path = writeProfile(QString::fromUtf8("профиль ✓.icc"), 2000, 60000);
        home->store({{"monitor0", path}});
        FakeBackend backend(1);
        GvxMain window(backend);
        invoke(window, "applyClicked");
        QCOMPARE(backend.monitors[0].ramp, rampOf(path));
    }

    void applyAndResetWith33Monitors()
    {
        const QString a = writeProfile("a.icc", 1000, 50000);
        QList<QPair<QString, QString>> keys;
        for (int i = 0; i < 32; ++i)
            keys.append({QString("monitor%1").arg(i), a});
        home->store(keys);
        FakeBackend backend(33);
        const icctest::Bytes systemProfile = profileBytes(500, 65000);
        for (auto &monitor : backend.monitors)
            monitor.profile = systemProfile;
        GvxMain window(backend);

        invoke(window, "applyClicked");
        QCOMPARE(backend.monitors[31].ramp, rampOf(a));
        QCOMPARE(backend.monitors[32].writes, 0);

        invoke(window, "resetClicked");
        for (const auto &monitor : backend.monitors)
            QCOMPARE(monitor.ramp, rampOf(systemProfile));
        QCOMPARE(backend.monitors[32].writes, 1);
    }

    void lockOnAndOff()
    {
        const QString a = writeProfile("a.icc", 1000, 50000);
        home->store({{"monitor0", a}});
        FakeBackend backend(2);
        GvxMain window(backend);

        lockBox(window)->setChecked(true);
        QCOMPARE(backend.monitors[0].ramp, rampOf(a));  // switching on applies at once
        QVERIFY(lockOf(window).locked());
        QCOMPARE(home->stored("lock"), QString("1"));  // written at once, not only at exit
        QCOMPARE(backend.monitors[1].writes, 0);

        invoke(window, "applyProfileTimerTimeout");
        QCOMPARE(backend.monitors[0].writes, 1);  // already right: not written again
        backend.monitors[0].ramp = kIdentity;     // someone else changed it
        invoke(window, "applyProfileTimerTimeout");
        QCOMPARE(backend.monitors[0].ramp, rampOf(a));
        QCOMPARE(backend.monitors[0].writes, 2);

        lockBox(window)->setChecked(false);
        QVERIFY(!lockOf(window).locked());
        QCOMPARE(home->stored("lock"), QString("0"));
    }

    // A profile re-made under the same name (written beside it and renamed
    // over it, as profiling tools save) is what the next tick applies.
    void profileRemadeWhileLocked()
    {
        const QString a = writeProfile("a.icc", 1000, 50000);
        home->store({{"monitor0", a}, {"lock", "1"}, {"startup_apply", "1"}});
        FakeBackend backend(1);
        GvxMain window(backend);
        QCOMPARE(backend.monitors[0].ramp, rampOf(a));

        const QString remade = writeProfile("a.icc.new", 3000, 40000);
        const DeviceRamp remadeRamp = rampOf(remade);
        QCOMPARE(std::rename(QFile::encodeName(remade).constData(), QFile::encodeName(a).constData()), 0);
        invoke(window, "applyProfileTimerTimeout");
        QCOMPARE(backend.monitors[0].ramp, remadeRamp);
        QCOMPARE(profileEdit(window, 0)->text(), a);
    }

    // The tray's "Night light": checked and in the tooltips while the ramps
    // show a temperature; switched off, the calibration comes back bit for
    // bit and the switch is kept until the schedule's next change.
    void nightLightSwitch()
    {
        const QString a = writeProfile("a.icc", 1000, 50000);
        home->store({{"monitor0", a}, {"lock", "1"}, {"night_override", "on"}, {"night_temperature", "3400"}});
        FakeBackend backend(1);
        GvxMain window(backend);
        invoke(window, "applyProfileTimerTimeout");
        GammaRamp calibration;
        QCOMPARE(loadRampFromFile(toFilesystemPath(a), calibration), 1);
        QCOMPARE(backend.monitors[0].ramp,
                 resampleToDevice(composeWithTemperature(calibration, *whitePointAt(3400)), 256));
        const QList<QAction *> menu = trayIcon(window)->contextMenu()->actions();
        QTRY_COMPARE(menuTexts(menu), QString("Night light (checked) | - | Quit"));
        QTRY_VERIFY(trayIcon(window)->toolTip().contains("night light: 3400 K"));
        QVERIFY(readAs(monitorLabel(window, 0)->toolTip()).contains("night light: 3400 K"));

        menu[0]->trigger();
        QCOMPARE(backend.monitors[0].ramp, rampOf(a));
        QCOMPARE(home->stored("night_override"), QString("off"));
        QTRY_VERIFY(!trayIcon(window)->toolTip().contains("night light"));
        QCOMPARE(menuTexts(menu), QString("Night light (unchecked) | - | Quit"));
    }

    // Without the lock the switch shows the night temperature at once, as
    // Apply would, even where the schedule already says night.
    void nightLightSwitchWithoutTheLock()
    {
        const QString a = writeProfile("a.icc", 1000, 50000);
        home->store({{"monitor0", a}, {"night_mode", "fixed"}, {"night_start", "0:01"}, {"night_end", "0:00"},
                     {"night_transition_minutes", "0"}});
        FakeBackend backend(1);
        GvxMain window(backend);
        QCOMPARE(backend.monitors[0].ramp, kIdentity);
        const QList<QAction *> menu = trayIcon(window)->contextMenu()->actions();
        QCOMPARE(menuTexts(menu), QString("Night light (unchecked) | - | Quit"));
        menu[0]->trigger();
        GammaRamp calibration;
        QCOMPARE(loadRampFromFile(toFilesystemPath(a), calibration), 1);
        QCOMPARE(backend.monitors[0].ramp,
                 resampleToDevice(composeWithTemperature(calibration, *whitePointAt(4500)), 256));
        QTRY_COMPARE(menuTexts(menu), QString("Night light (checked) | - | Quit"));
        QCOMPARE(home->stored("night_override"), QString("on"));
    }

    void timerTicksRestoreTheRamp()
    {
        const QString a = writeProfile("a.icc", 1000, 50000);
        home->store({{"monitor0", a}, {"lock", "1"}});
        qputenv("GAMVEX_TEST_LOCK_INTERVAL_MS", "30");
        FakeBackend backend(1);
        GvxMain window(backend);
        if (lockOf(window).periodMs() == 3000)
            QSKIP("built without GAMVEX_TEST_HOOKS");
        QCOMPARE(lockOf(window).periodMs(), 30);
        QTRY_COMPARE(backend.monitors[0].ramp, rampOf(a));
        backend.monitors[0].ramp = kIdentity;
        QTRY_COMPARE(backend.monitors[0].ramp, rampOf(a));
    }

    void resetWhileLocked()
    {
        const QString a = writeProfile("a.icc", 1000, 50000);
        const QString b = writeProfile("b.icc", 0, 30000);
        home->store({{"monitor0", a}, {"monitor1", b}, {"lock", "1"}, {"startup_apply", "1"}});
        FakeBackend backend(3);
        const icctest::Bytes system0 = profileBytes(500, 65000);
        const icctest::Bytes system2 = profileBytes(3000, 62000);
        backend.monitors[0].profile = system0;
        backend.monitors[2].profile = system2;  // monitor 1 publishes none: the linear ramp
        GvxMain window(backend);
        QCOMPARE(backend.monitors[1].ramp, rampOf(b));

        invoke(window, "resetClicked");
        QVERIFY(!lockBox(window)->isChecked());
        QVERIFY(!lockOf(window).locked());
        QCOMPARE(backend.monitors[0].ramp, rampOf(system0));
        QCOMPARE(backend.monitors[1].ramp, kIdentity);
        QCOMPARE(backend.monitors[2].ramp, rampOf(system2));
        QCOMPARE(profileEdit(window, 0)->text(), a);
        QCOMPARE(profileEdit(window, 1)->text(), b);
        QCOMPARE(home->stored("lock"), QString("0"));

        invoke(window, "resetClicked");  // Reset always writes, even an unchanged ramp
        QCOMPARE(backend.monitors[0].writes, 3);

        invoke(window, "applyClicked");
        QCOMPARE(backend.monitors[0].ramp, rampOf(a));
        QCOMPARE(backend.monitors[1].ramp, rampOf(b));
    }

    void deletedProfileWhileLocked()
    {
        const QString a = writeProfile("a.icc", 1000, 50000);
        home->store({{"monitor0", a}, {"lock", "1"}});
        FakeBackend backend(1);
        {
            GvxMain window(backend);
            QFile::remove(a);
            backend.monitors[0].ramp = kIdentity;
            invoke(window, "applyProfileTimerTimeout");
            QCOMPARE(backend.monitors[0].ramp, kIdentity);
            QCOMPARE(profileEdit(window, 0)->text(), a);
        }
        QCOMPARE(home->stored("monitor0"), a);
        QCOMPARE(home->stored("lock"), QString("1"));
    }

    void chooseProfile_data()
    {
        QTest::addColumn<bool>("userIccFolder");
        QTest::newRow("user's icc folder") << true;
        QTest::newRow("system icc folder") << false;
    }
    void chooseProfile()
    {
        QFETCH(bool, userIccFolder);
        const QString iccFolder = home->dataPath() + "/icc";
        QDir(iccFolder).removeRecursively();
        if (userIccFolder)
            QVERIFY(QDir().mkpath(iccFolder));
        const QString a = writeProfile("chosen profile.icc", 1000, 50000);
        FakeBackend backend(2);
        GvxMain window(backend);
        QString caption, folder, filters;
        whenModal<QFileDialog>([&](QFileDialog *dialog) {
            caption = dialog->windowTitle();
            folder = dialog->directory().absolutePath();
            filters = dialog->nameFilters().join(";;");
            choose(dialog, a);
        });
        QTest::mouseClick(pushButton(window, "...", 1), Qt::LeftButton);
        QCOMPARE(caption, QString("Choose an ICC profile to use for monitor 1"));
        QCOMPARE(folder, userIccFolder ? iccFolder : QString("/usr/share/color/icc"));
        QCOMPARE(filters, QString("ICC profile or GvxMain gamma ramp(*.icc *.icm *.gvx)"));
        QCOMPARE(profileEdit(window, 1)->text(), a);
        QCOMPARE(profileEdit(window, 0)->text(), QString());
        QCOMPARE(backend.monitors[1].writes, 0);  // shown, not yet applied
        QCOMPARE(home->stored("monitor1"), a);   // but already safe on disk

        whenModal<QFileDialog>([](QFileDialog *dialog) { dialog->reject(); });
        QTest::mouseClick(pushButton(window, "...", 1), Qt::LeftButton);
        QCOMPARE(profileEdit(window, 1)->text(), a);

        invoke(window, "applyClicked");
        QCOMPARE(backend.monitors[1].ramp, rampOf(a));
    }

    void grabRamp()
    {
        FakeBackend backend(2);
        backend.monitors[1].ramp.green.assign(256, 777);
        GvxMain window(backend);
        const QString target = home->root() + "/grabbed.gvx";
        QString caption, proposed, filters;
        whenModal<QFileDialog>([&](QFileDialog *dialog) {
            caption = dialog->windowTitle();
            proposed = dialog->selectedFiles().value(0);
            filters = dialog->nameFilters().join(";;");
            choose(dialog, target);
        });
        QTest::mouseClick(pushButton(window, "*", 1), Qt::LeftButton);
        QCOMPARE(caption, QString("Save monitor #1 current gamma ramp as"));
        QCOMPARE(proposed, home->documentsPath() + "/monitor 1.gvx");
        QCOMPARE(filters, QString("GvxMain gamma ramp(*.gvx)"));
        GammaRamp saved;
        QVERIFY(readRampFile(toFilesystemPath(target), saved));
        QCOMPARE(resampleToDevice(saved, 256), backend.monitors[1].ramp);
        QCOMPARE(backend.monitors[1].writes, 0);
        QCOMPARE(profileEdit(window, 1)->text(), QString());  // not taken as the row's profile

        // A name typed without a suffix is saved as a snapshot under .gvx,
        // so the profile dialog's filter shows it; another suffix is kept.
        for (const auto &[typed, savedAs] : {std::pair{QString("/no suffix"), QString("/no suffix.gvx")},
                                             std::pair{QString("/kept.bak"), QString("/kept.bak")}}) {
            whenModal<QFileDialog>([&](QFileDialog *dialog) { choose(dialog, home->root() + typed); });
            QTest::mouseClick(pushButton(window, "*", 1), Qt::LeftButton);
            GammaRamp again;
            QVERIFY2(readRampFile(toFilesystemPath(home->root() + savedAs), again), qPrintable(savedAs));
            QCOMPARE(resampleToDevice(again, 256), backend.monitors[1].ramp);
        }
        QVERIFY(!QFile::exists(home->root() + "/no suffix"));
        QVERIFY(!QFile::exists(home->root() + "/kept.bak.gvx"));

        // A monitor that cannot be read is reported in the "GvxMain" box.
        backend.monitors[0].refuseRead = true;
        QString reported;
        whenModal<QFileDialog>([&](QFileDialog *dialog) {
            whenModal<QMessageBox>([&](QMessageBox *box) {
                reported = box->windowTitle() + "|" + box->text();
                pressOk(box);
            });
            choose(dialog, home->root() + "/never.gvx");
        });
        QTest::mouseClick(pushButton(window, "*", 0), Qt::LeftButton);
        QCOMPARE(reported, QString("GvxMain|Couldn't grab current gamma ramp for monitor 0"));
        QVERIFY(!QFile::exists(home->root() + "/never.gvx"));

        // A snapshot that cannot be written names the path as it was chosen.
        const QString notAFolder = home->root() + "/not a folder";
        {
            QFile file(notAFolder);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const QString unwritable = notAFolder + "/grabbed.gvx";
        reported.clear();
        whenModal<QFileDialog>([&](QFileDialog *dialog) {
            whenModal<QMessageBox>([&](QMessageBox *box) {
                reported = box->windowTitle() + "|" + box->text();
                pressOk(box);
            });
            choose(dialog, unwritable);
        });
        QTest::mouseClick(pushButton(window, "*", 1), Qt::LeftButton);
        QCOMPARE(reported, "GvxMain|Couldn't write to " + unwritable);
        QCOMPARE(backend.openContexts, 0);
    }

    void aboutBox()
    {
        FakeBackend backend(1);
        GvxMain window(backend);
        QString title, text;
        QMessageBox::StandardButtons buttons;
        QWidget *parent = nullptr;
        whenModal<QMessageBox>([&](QMessageBox *box) {
            title = box->windowTitle();
            text = box->text();
            buttons = box->standardButtons();
            parent = box->parentWidget();
            pressOk(box);
        });
        QTest::mouseClick(pushButton(window, "?"), Qt::LeftButton);
        QCOMPARE(title, QString("Gamvex"));
        QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(parent, &window);
        const QStringList lines = text.split('\n');
        QCOMPARE(lines.size(), 11);
        QCOMPARE(lines[0], QString("version 0.4"));
        QVERIFY(!lines[1].isEmpty());
        QCOMPARE(lines[2], QString("latest version available at"));
        QVERIFY(lines[3].startsWith("https://"));
        QCOMPARE(lines[4], QString());
        QCOMPARE(lines.mid(5), QStringList({"this tool allows to apply and lock",
                                            "ICC profile files gamma ramp to",
                                            "try to keep monitors calibration",
                                            "even while running or quitting",
                                            "3D fullscreen applications such", "as games"}));
    }

    void settingsLinkOpensDialog()
    {
        FakeBackend backend(1);
        GvxMain window(backend);
        QString className;
        QWidget *parent = nullptr;
        whenModal<QDialog>([&](QDialog *dialog) {
            className = dialog->metaObject()->className();
            parent = dialog->parentWidget();
            dialog->reject();
        });
        QLabel *settingsLink = childWith<QLabel>(window, [](QLabel *l) { return l->toolTip() == "Settings"; });
        emit settingsLink->linkActivated("The cake is a lie");
        QCOMPARE(className, QString("settings"));
        QCOMPARE(parent, &window);
    }

    // The dialog's night light: a value the schedule cannot use is refused
    // at Save with the reason, and nothing is written; good values are
    // stored as the file's texts, and a new schedule ends the tray's switch.
    void nightScheduleInTheDialog_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("field");  // the start of its tooltip
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("reason");
        QTest::newRow("latitude beyond the pole") << 2 << "Sunset to sunrise: degrees north" << "90.5"
                                                  << "latitude must lie between -90";
        QTest::newRow("longitude beyond 180") << 2 << "Sunset to sunrise: degrees east" << "-181"
                                              << "longitude must lie between -180";
        QTest::newRow("a decimal comma") << 2 << "Sunset to sunrise: degrees north" << "51,5" << "the latitude";
        QTest::newRow("night below the table") << 1 << "In kelvin, 1000 to 25000 (lower" << "999"
                                               << "between 1000 K and 25000 K";
        QTest::newRow("day above the table") << 1 << "In kelvin, 1000 to 25000; 6500" << "25001" << "day temperature";
        QTest::newRow("no such time") << 1 << "Fixed times: the evening" << "21:60" << "the night's start";
        QTest::newRow("a transition too long") << 1 << "How long the change takes" << "600" << "transition";
    }

    void nightScheduleInTheDialog()
    {
        QFETCH(int, mode);
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, reason);
        home->store({{"night_override", "on"}});
        settings dialog;
        dialog.show();
        const auto edit = [&](const QString &tip) {
            for (QLineEdit *line : dialog.findChildren<QLineEdit *>())
                if (line->toolTip().startsWith(tip))
                    return line;
            qFatal("no field %s", qPrintable(tip));
        };
        dialog.findChild<QComboBox *>()->setCurrentIndex(mode);
        edit(field)->setText(text);
        QString told;
        whenModal<QMessageBox>([&](QMessageBox *box) {
            told = box->text();
            pressOk(box);
        });
        QTest::mouseClick(pushButton(dialog, "Save"), Qt::LeftButton);
        QVERIFY2(told.contains(reason), qPrintable(told));
        QVERIFY(dialog.isVisible());
        QCOMPARE(home->stored("night_mode"), QString());
        QCOMPARE(home->stored("night_override"), QString("on"));

        // Put right, it is saved as typed.
        edit(field)->setText(mode == 2 ? QStringLiteral("-33.87") : QStringLiteral("3400"));
        if (field.startsWith("Fixed") || field.startsWith("How long"))
            edit(field)->setText(field.startsWith("How long") ? QStringLiteral("45") : QStringLiteral("22:30"));
        QTest::mouseClick(pushButton(dialog, "Save"), Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(home->stored("night_mode"), mode == 2 ? QString("sun") : QString("fixed"));
        QCOMPARE(home->stored("night_override"), QString());
        const NightSettings saved = loadNightSettings();
        QVERIFY2(saved.problem.empty(), saved.problem.c_str());
    }

    void trayClickRestores()
    {
        FakeBackend backend(1);
        GvxMain window(backend);
        window.showMinimized();
        QVERIFY(QMetaObject::invokeMethod(&window, "systrayClicked", Qt::DirectConnection,
                                          Q_ARG(QSystemTrayIcon::ActivationReason, QSystemTrayIcon::Context)));
        QVERIFY(window.isMinimized());
        QVERIFY(QMetaObject::invokeMethod(&window, "systrayClicked", Qt::DirectConnection,
                                          Q_ARG(QSystemTrayIcon::ActivationReason, QSystemTrayIcon::Trigger)));
        QVERIFY(!window.isMinimized());
        QVERIFY(window.isVisible());
        QVERIFY(!trayIcon(window)->isVisible());
    }

    // Closing ends the event loop with 0; the window then saves "not minimised".
    void closingQuits()
    {
        const QString a = writeProfile("a.icc", 1000, 50000);
        FakeBackend backend(1);
        int result = -5;
        {
            GvxMain window(backend);
            window.show();
            QTimer::singleShot(0, &window, [&window] { window.close(); });
            result = QApplication::exec();
        }
        QCOMPARE(result, 0);
        QCOMPARE(home->stored("minimized"), QString("0"));
        QCOMPARE(home->stored("lock"), QString("0"));
    }
};

int main(int argc, char **argv)
{
    if (argc == 2 && qstrcmp(argv[1], "--enumeration-fails") == 0)
        return runEnumerationFailure(argc, argv);
    GuiTestHome testHome;
    home = &testHome;
    QApplication app(argc, argv);
    TestGvxMain test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_gvxmain.moc"
