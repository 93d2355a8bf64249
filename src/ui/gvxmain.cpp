#include "ui/gvxmain.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QAction>
#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>

#include "app/outsidetext.h"
#include "display/gammaops.h"
#include "app/pathtext.h"
#include "app/platformfolders.h"
#include "app/settingsstore.h"
#include "display/displaybackend.h"
#include "lock/lockfromsettings.h"
#include "ui/appicon.h"
#include "ui/curvetooltip.h"
#include "ui/settingsdialog.h"
#include "ui/trayhandler.h"

namespace {

const QString kVersion = QStringLiteral("0.4");

// A box whose text may hold a file name or a system's reason: shown as it
// is, never as markup.
void showPlainBox(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// The window whose lock thread runs, for stopLockAtExit. Global: std::atexit
// takes a plain function.
GvxMain *windowWithLockThread = nullptr;

}  // namespace

void GvxMain::stopLockAtExit()
{
    // The toolkit ends the process with exit() when its display goes; the
    // lock's pass under way then finishes first, so its last word (a write
    // lost with the display) reaches the log instead of being cut off.
    if (windowWithLockThread)
        windowWithLockThread->stopLockThread();
}

void GvxMain::stopLockThread()
{
    closing = true;
    lock.stop();
    if (lockThread.joinable())
        lockThread.join();
}

GvxMain::GvxMain(DisplayBackend &backend, QWidget *parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags), lock(backend, *this, lockPeriodMs())
{
    initGamvexResources();
    setupForm();
    createFixedControls();

    if (identifyMonitors(true)) {
        loadSettings();
        buildMonitorRows();
        const QString unavailable = QString::fromStdString(
            lock.withBackend([](DisplayBackend &display) { return display.hindrance().noWrites; }));
        // The stored lock goes on without a pass of its own: at start the
        // ramps are only applied when "Apply profiles at startup" says so,
        // and otherwise at the lock's first period.
        if (loadFlag(SettingsFlag::Lock)) {
            const QSignalBlocker quiet(lockCheckBox);
            lockCheckBox->setChecked(true);
            if (unavailable.isEmpty())
                lock.setLocked(true, false);
        }
        if (unavailable.isEmpty()) {
            runStartupSteps();
            checkRampRange();
        } else {
            // Nothing here can reach a monitor: the choices stay as they
            // are, for a session where they can.
            for (QWidget *control : {static_cast<QWidget *>(lockCheckBox), static_cast<QWidget *>(applyButton),
                                     static_cast<QWidget *>(resetButton)})
                control->setEnabled(false);
            const QString line = unavailable.left(1).toUpper() + unavailable.mid(1) + QLatin1Char('.');
            unavailableLabel = new QLabel(outsideText(line), this);
            unavailableLabel->setTextFormat(Qt::PlainText);
            unavailableLabel->setWordWrap(true);
            unavailableLabel->show();
            layOutWidgets();
            qWarning().noquote() << QStringLiteral("Gamvex:") << line;
            if (loadFlag(SettingsFlag::Minimized))
                showMinimized();
        }
    }

    connect(&selectGroup, &QButtonGroup::buttonClicked, this, &GvxMain::selectProfileButtonClicked);
    connect(&grabGroup, &QButtonGroup::buttonClicked, this, &GvxMain::grabProfileButtonClicked);
    if (monitorsEnumerated()) {
        static const bool registered = std::atexit(stopLockAtExit) == 0;
        Q_UNUSED(registered);
        windowWithLockThread = this;
    }
    if (monitorsEnumerated())
        lockThread = std::thread([this] {
            std::string failure;
            const int status = lock.run(&failure);
            if (!failure.empty())
                qWarning().noquote() << QStringLiteral("Gamvex: the lock cannot run:")
                                     << QString::fromStdString(failure);
            // Ended by anything but the window's own end (on Windows the
            // lock's hidden window was asked to close, as an installer asks):
            // the program ends too, rather than show a lock that no longer runs.
            if (status == 0 && !closing)
                QMetaObject::invokeMethod(qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
        });
}

GvxMain::~GvxMain()
{
    stopLockThread();
    if (windowWithLockThread == this)
        windowWithLockThread = nullptr;
    // A window whose monitors could not be counted showed nothing the user
    // could have changed: the file stays as it was.
    if (monitorsEnumerated())
        saveSettings();
}

void GvxMain::setupForm()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("GvxMainClass"));
    // Deliberately fixed: the width is 366 and the height follows the rows
    // (buildMonitorRows); the window is never resized, and users know it so.
    resize(366, 529);
    setMinimumSize(QSize(366, 0));
    setMaximumSize(QSize(366, QWIDGETSIZE_MAX));
    form.centralWidget = new QWidget(this);
    form.centralWidget->setObjectName(QStringLiteral("centralWidget"));
    setCentralWidget(form.centralWidget);
    form.statusBar = new QStatusBar(this);
    form.statusBar->setObjectName(QStringLiteral("statusBar"));
    setStatusBar(form.statusBar);
    setWindowTitle(QApplication::translate("GvxMainClass", "Gamvex", nullptr));
    // Deliberate, though it connects nothing (no slot is named
    // on_<object>_<signal>): the form has always ended with it. Keep it.
    QMetaObject::connectSlotsByName(this);
}

void GvxMain::createFixedControls()
{
    applyButton = new QPushButton(QStringLiteral("Apply"), this);
    applyButton->setToolTip(QStringLiteral("Apply selected ICC profile(s) gamma ramp"));
    connect(applyButton, &QPushButton::clicked, this, &GvxMain::applyClicked);

    lockCheckBox = new QCheckBox(QStringLiteral("Lock profile(s)"), this);
    lockCheckBox->setToolTip(
        QStringLiteral("Try to avoid other applications to override selected ICC profile gamma ramp"));
    connect(lockCheckBox, &QCheckBox::toggled, this, &GvxMain::lockToggled);

    aboutButton = new QPushButton(QStringLiteral("?"), this);
    aboutButton->setToolTip(QStringLiteral("About"));
    connect(aboutButton, &QPushButton::clicked, this, &GvxMain::aboutClicked);

    resetButton = new QPushButton(QStringLiteral("Reset"), this);
#ifdef _WIN32
    resetButton->setToolTip(QStringLiteral("Reset to default Windows ICC profile(s)"));
#else
    resetButton->setToolTip(QStringLiteral("Reset to the system's ICC profile(s)"));
#endif
    connect(resetButton, &QPushButton::clicked, this, &GvxMain::resetClicked);

    settingsLabel = new QLabel(this);
    // The link target is deliberate: nothing reads it (the click only emits
    // linkActivated), and users know the text. Keep it.
    settingsLabel->setText(
        QStringLiteral("<a href='The cake is a lie'><img src=':/GvxMain/settings.png'></a>"));
    settingsLabel->setToolTip(QStringLiteral("Settings"));
    connect(settingsLabel, &QLabel::linkActivated, this, &GvxMain::settingsClicked);

    noticeLabel = new QLabel(this);
    noticeLabel->setObjectName(QStringLiteral("notice"));
    // Reasons come from outside too (a driver's, a compositor's): never markup.
    noticeLabel->setTextFormat(Qt::PlainText);
    noticeLabel->setWordWrap(true);
    noticeLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    noticeLabel->hide();
    noticeActionButton = new QPushButton(this);
    noticeActionButton->setObjectName(QStringLiteral("noticeAction"));
    noticeActionButton->hide();
    connect(noticeActionButton, &QPushButton::clicked, this, &GvxMain::noticeActionClicked);
    noticeCloseButton = new QPushButton(QStringLiteral("OK"), this);
    noticeCloseButton->setObjectName(QStringLiteral("noticeClose"));
    noticeCloseButton->setToolTip(QStringLiteral("Hide this message"));
    noticeCloseButton->hide();
    connect(noticeCloseButton, &QPushButton::clicked, this, &GvxMain::dismissNotice);

    tray = std::make_unique<TrayHandler>(*this);
    connect(tray->icon(), &QSystemTrayIcon::activated, this, &GvxMain::systrayClicked);
    connect(tray->nightLightAction(), &QAction::toggled, this, &GvxMain::nightLightToggled);

    // Hovering a row's path shows what its file would load, as curves.
    curveTooltip = new CurveTooltip(
        [this](QWidget *edit) {
            for (int row = 0; row < rowCount(); ++row) {
                if (profileEdits[static_cast<std::size_t>(row)] != edit)
                    continue;
                const int slot = slotTable.slotOf(row);
                return slot < 0 ? QString() : pathText(slotChoices[static_cast<std::size_t>(slot)].path);
            }
            return QString();
        },
        this);
}

bool GvxMain::identifyMonitors(bool atStart)
{
    if (atStart && !lock.identifyMonitors()) {
        monitorCount = -1;
        QMessageBox::critical(this, QStringLiteral("Error"), QStringLiteral("Couldn't enum monitor(s)"),
                              QMessageBox::Ok);
        return false;
    }
    // After the start the window goes on with what the lock last saw.
    monitors = lock.monitors();
    identities.clear();
    for (const MonitorInfo &monitor : monitors)
        identities.push_back(QString::fromStdString(monitor.identity));
    // A monitor that went while it was being looked at: the count follows
    // what was seen.
    monitorCount = static_cast<int>(monitors.size());
    rebuildSlotTable();
    return true;
}

void GvxMain::buildMonitorRows()
{
    const int rows = rowCount();
    for (int i = 0; i < rows; ++i) {
        const auto slot = static_cast<std::size_t>(i);
        const QString index = QString::number(i);

        monitorLabels[slot] = new QLabel(QStringLiteral("Monitor ") + index, this);

        grabButtons[slot] = new QPushButton(QStringLiteral("*"), this);
        grabButtons[slot]->setToolTip(QStringLiteral("Grab & save monitor #") + index +
                                      QStringLiteral(" current gamma ramp"));
        grabGroup.addButton(grabButtons[slot], i);

        // The path is only shown: a slot changes through its "..." dialog, so
        // typing here would be silently ignored.
        const int chosen = slotTable.slotOf(i);
        const QString path = chosen < 0 ? QString() : pathText(slotChoices[static_cast<std::size_t>(chosen)].path);
        profileEdits[slot] = new QLineEdit(path, this);
        profileEdits[slot]->setReadOnly(true);
        curveTooltip->watch(profileEdits[slot]);

        selectButtons[slot] = new QPushButton(QStringLiteral("..."), this);
        selectButtons[slot]->setToolTip(QStringLiteral("Choose ICC profile to use for monitor #") + index);
        selectGroup.addButton(selectButtons[slot], i);

        // A desktop that lets no program set ramps shows its monitors, and
        // nothing to press.
        const bool usable = gammaUsable();
        for (QWidget *widget : {static_cast<QWidget *>(monitorLabels[slot]),
                                static_cast<QWidget *>(grabButtons[slot]),
                                static_cast<QWidget *>(profileEdits[slot]),
                                static_cast<QWidget *>(selectButtons[slot])}) {
            widget->setEnabled(usable);
            widget->show();
        }
    }
    layOutWidgets();
    refreshStateTooltips();
}

void GvxMain::removeMonitorRows()
{
    for (std::size_t slot = 0; slot < monitorLabels.size(); ++slot) {
        delete monitorLabels[slot];
        delete grabButtons[slot];
        delete profileEdits[slot];
        delete selectButtons[slot];
        monitorLabels[slot] = nullptr;
        grabButtons[slot] = nullptr;
        profileEdits[slot] = nullptr;
        selectButtons[slot] = nullptr;
    }
}

void GvxMain::layOutWidgets()
{
    // What a widget's text needs beyond the fixed size, in the current font.
    const auto textWidth = [](const QWidget *widget, const QString &text) {
        return widget->fontMetrics().horizontalAdvance(text);
    };
    const auto rowHeight = [](const QWidget *widget, int fixed) {
        return std::max(fixed, widget->fontMetrics().height());
    };

    const int rows = rowCount();
    // A notice told before the rows exist (the settings could not be saved
    // while they were read) is laid out with them.
    if (rows > 0 && !monitorLabels[0])
        return;
    // The "*" button starts at 65, over the end of a label that is 95 wide:
    // where "Monitor N" is longer than that, the row moves right.
    int rowShift = 0;
    for (int i = 0; i < rows; ++i) {
        const QLabel *label = monitorLabels[static_cast<std::size_t>(i)];
        rowShift = std::max(rowShift, 10 + textWidth(label, label->text()) + 3 - 65);
    }
    for (int i = 0; i < rows; ++i) {
        const int y = 20 + 30 * i;
        const auto slot = static_cast<std::size_t>(i);
        monitorLabels[slot]->setGeometry(10, y, std::max(95, 55 + rowShift),
                                         rowHeight(monitorLabels[slot], 15));
        grabButtons[slot]->setGeometry(65 + rowShift, y - 2, 15, 20);
        profileEdits[slot]->setGeometry(83 + rowShift, y - 2, 240, 20);
        const QRect edit = profileEdits[slot]->geometry();
        selectButtons[slot]->setGeometry(edit.x() + edit.width() + 5, y - 2, 30, 20);
    }

    // The fixed row: "Lock profile(s)" with its box may need more than 100;
    // the buttons after it move by as much.
    const int y = 20 + 30 * rows;
    const int lockWidth = std::max(100, lockCheckBox->sizeHint().width());
    const int fixedShift = lockWidth - 100;
    const int w = 366 + std::max(rowShift, fixedShift);
    setMinimumWidth(w);
    setMaximumWidth(w);
    resize(w, height());
    lockCheckBox->setGeometry(10, y, lockWidth, rowHeight(lockCheckBox, 20));
    applyButton->setGeometry(125 + fixedShift, y, std::max(60, textWidth(applyButton, applyButton->text()) + 12), 20);
    resetButton->setGeometry(220 + fixedShift, y, std::max(60, textWidth(resetButton, resetButton->text()) + 12), 20);
    aboutButton->setGeometry(w - 32, y, 20, 20);
    settingsLabel->setGeometry(w - 56, y, 20, 20);
    int bottom = y + 30;
    if (unavailableLabel) {
        const int lines = unavailableLabel->heightForWidth(w - 20);
        unavailableLabel->setGeometry(10, bottom, w - 20, lines);
        bottom += lines + 10;
    }
    if (noticeLabel && !noticeLabel->isHidden()) {
        const int lines = noticeLabel->heightForWidth(w - 20);
        noticeLabel->setGeometry(10, bottom, w - 20, lines);
        bottom += lines + 5;
        const int closeWidth = std::max(60, textWidth(noticeCloseButton, noticeCloseButton->text()) + 12);
        noticeCloseButton->setGeometry(w - 10 - closeWidth, bottom, closeWidth, 20);
        if (!noticeActionButton->isHidden()) {
            const int actionWidth = textWidth(noticeActionButton, noticeActionButton->text()) + 16;
            noticeActionButton->setGeometry(noticeCloseButton->x() - 8 - actionWidth, bottom, actionWidth, 20);
        }
        bottom += 20 + 10;
    }
    setMinimumHeight(bottom);
    setMaximumHeight(bottom);
#ifdef GAMVEX_TEST_HOOKS
    // End-to-end tests click by position: they learn where the texts put
    // things (the x of each control's centre) instead of assuming a font.
    const auto centre = [](const QWidget *widget) { return widget->geometry().center().x(); };
    qInfo("gamvex-layout width=%d rows=%d grab=%d select=%d lock=%d apply=%d reset=%d settings=%d about=%d", w,
          rows, rows > 0 ? centre(grabButtons[0]) : 0, rows > 0 ? centre(selectButtons[0]) : 0,
          centre(lockCheckBox), centre(applyButton), centre(resetButton), centre(settingsLabel),
          centre(aboutButton));
    if (noticeLabel && !noticeLabel->isHidden())
        qInfo("gamvex-notice top=%d height=%d bottom=%d close=%d,%d action=%d,%d", noticeLabel->y(),
              noticeLabel->height(), bottom, noticeCloseButton->geometry().center().x(),
              noticeCloseButton->geometry().center().y(),
              noticeActionButton->isHidden() ? 0 : noticeActionButton->geometry().center().x(),
              noticeActionButton->isHidden() ? 0 : noticeActionButton->geometry().center().y());
#endif
}

int GvxMain::rowCount() const
{
    return std::clamp(monitorCount, 0, kSlots);
}

void GvxMain::runStartupSteps()
{
    const StoredSettings file = loadSettingsFile();
    if (file.flag(SettingsFlag::StartupApply))
        applyClicked();
    if (file.flag(SettingsFlag::Minimized))
        showMinimized();
}

void GvxMain::loadSettings()
{
    bool saved = true;
    slotChoices = loadSlotChoices(presentIdentities(), &saved);
    rebuildSlotTable();
    showNightLight(setUpLock(lock, loadSettingsFile(), slotChoices));
    if (!saved)
        tellSettingsNotSaved(false);
}

void GvxMain::saveSettings()
{
    // A window in the tray counts as minimised, whatever the window manager
    // last reported for the hidden window. The window is going: the log is
    // the only place left to say it.
    if (!saveWindowState(slotChoices, lockCheckBox->isChecked(), isMinimized() || tray->inTray()))
        qWarning().noquote() << QStringLiteral("Gamvex:") << settingsNotSavedText();
}

void GvxMain::setSlotChoice(int slot, const SlotChoice &choice)
{
    slotChoices[static_cast<std::size_t>(slot)] = choice;
    lock.setChoice(slot, choice);
}

void GvxMain::rebuildSlotTable()
{
    slotTable = MonitorSlots(slotChoices, monitors);
}

bool GvxMain::desktopNightLight()
{
    return lock.withBackend([](DisplayBackend &display) { return display.composesOwnNightLight(); });
}

void GvxMain::showNightLight(const NightSettings &night)
{
    nightSettings = night;
    if (!nightSettings.problem.empty())
        qWarning().noquote() << QStringLiteral("Gamvex: night light off:")
                             << QString::fromStdString(nightSettings.problem);
    const bool hidden = desktopNightLight();
    tray->nightLightAction()->setVisible(!hidden);
    // What the ramps show: the lock's next pass tells a change.
    showTemperature(lock.temperature());
}

void GvxMain::nightLightToggled(bool on)
{
    nightSettings.override = overrideFrom(nightSettings.schedule, on, std::time(nullptr));
    lock.setNightLight(nightSettings.schedule, nightSettings.override);
    // Locked, the lock's pass shows it; otherwise as Apply would.
    if (lockCheckBox->isChecked())
        lock.tick();
    else
        lock.applyNow();
    showTemperature(lock.temperature());
    if (!saveNightSettings(nightSettings.schedule, nightSettings.override))
        tellSettingsNotSaved(true);
}

void GvxMain::temperatureChanged(int kelvin, bool)
{
    // Told with the lock's mutex held, maybe on its thread.
    QMetaObject::invokeMethod(this, [this, kelvin] { showTemperature(kelvin); }, Qt::QueuedConnection);
}

void GvxMain::showTemperature(int kelvin)
{
    shownTemperature = kelvin;
    {
        const QSignalBlocker quiet(tray->nightLightAction());
        tray->nightLightAction()->setChecked(kelvin != kNeutralTemperature);
    }
    refreshStateTooltips();
}

bool GvxMain::gammaUsable()
{
    return lock.withBackend([](DisplayBackend &display) { return display.hindrance().noWrites.empty(); });
}

void GvxMain::tellSettingsNotSaved(bool afterUserAction)
{
    const QString text = settingsNotSavedText();
    qWarning().noquote() << QStringLiteral("Gamvex:") << text;
    showNotice(text);
    if (!afterUserAction || settingsFailureBoxShown)
        return;
    settingsFailureBoxShown = true;
    showPlainBox(this, QMessageBox::Warning, QStringLiteral("Gamvex"), text);
}

QString GvxMain::rowIdentity(int row) const
{
    return row >= 0 && row < static_cast<int>(identities.size()) ? identities[static_cast<std::size_t>(row)]
                                                                 : QString();
}

std::vector<QString> GvxMain::presentIdentities() const
{
    return identities;
}

namespace {

// "Monitor N (NAME, CONNECTOR)": a row's title, and a monitor's in the log.
QString monitorTitle(int index, const MonitorInfo &monitor)
{
    QString title = QStringLiteral("Monitor ") + QString::number(index) + QStringLiteral(" (") +
                    outsideText(QString::fromStdString(monitor.displayName()));
    if (!monitor.model.empty())
        title += QStringLiteral(", ") + outsideText(QString::fromStdString(monitor.name));
    return title + QLatin1Char(')');
}

}  // namespace

QString GvxMain::rowTitle(int row) const
{
    return monitorTitle(row, monitors[static_cast<std::size_t>(row)]);
}

void GvxMain::statesChanged(const std::vector<StateChange> &changes)
{
    // The session's log gets a loss at once, from whichever thread saw it:
    // a display that went takes the toolkit down before the window's next
    // turn, and the reason must not go with it.
    for (const StateChange &change : changes)
        if (change.announce)
            qWarning().noquote() << QStringLiteral("Gamvex:")
                                 << monitorTitle(change.monitor, change.info) + QStringLiteral(": ") +
                                        QString::fromStdString(describeState(change.state));
    // The lock's mutex is held here: the window only copies, and shows on its
    // own thread.
    if (QThread::currentThread() == thread()) {
        showStateChanges(changes);
        return;
    }
    QMetaObject::invokeMethod(this, [this, changes] { showStateChanges(changes); }, Qt::QueuedConnection);
}

void GvxMain::monitorsChanged()
{
    QMetaObject::invokeMethod(this, [this] { followMonitors(); }, Qt::QueuedConnection);
}

void GvxMain::displayLost(const std::string &why)
{
    // Like any X client, the program ends with its server; orderly, so the
    // settings are written on the way out.
    qWarning().noquote() << QStringLiteral("Gamvex:") << QString::fromStdString(outsideLine(why));
    QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
}

void GvxMain::showStateChanges(const std::vector<StateChange> &changes)
{
    bool holding = false;
    for (const StateChange &change : changes) {
        states[change.info.identity] = change.state;
        holding = holding || change.state.condition == MonitorCondition::Held ||
                  change.state.condition == MonitorCondition::Applied;
        if (!change.announce)
            continue;
        const auto row = std::find(identities.begin(), identities.end(), QString::fromStdString(change.info.identity));
        if (row != identities.end())
            announce(static_cast<int>(row - identities.begin()), change.state);
    }
    // Asked of the backend, whose lock may be held here: on the window's
    // next turn.
    if (holding && !systemLoaderTold)
        QMetaObject::invokeMethod(this, [this] { tellSystemLoader(); }, Qt::QueuedConnection);
    refreshStateTooltips();
}

MonitorState GvxMain::shownState(int row) const
{
    const auto found = states.find(rowIdentity(row).toStdString());
    return found == states.end() ? MonitorState{} : found->second;
}

void GvxMain::announce(int row, const MonitorState &state)
{
    const QString title = rowTitle(row);
    // Never a box from a pass: a lock tick must not stop the desktop. (The
    // log has it already: see statesChanged.)
    const QString text = title + QStringLiteral(": ") + QString::fromStdString(describeState(state));
    if (tray->inTray() && QSystemTrayIcon::supportsMessages()) {
#ifdef _WIN32
        // The shell's balloon shows plain text.
        tray->icon()->showMessage(QStringLiteral("Gamvex"), text, QSystemTrayIcon::Warning);
#else
        // A notification server takes markup, and the toolkit's own balloon
        // takes a first line with a tag as rich text: the text is escaped,
        // and the tag makes it read as markup everywhere.
        const QString head = QStringLiteral("Monitor ") + QString::number(row);
        tray->icon()->showMessage(QStringLiteral("Gamvex"),
                                  QStringLiteral("<b>") + head + QStringLiteral("</b>") +
                                      text.mid(head.size()).toHtmlEscaped(),
                                  QSystemTrayIcon::Warning);
#endif
    } else {
        showNotice(text);
        // A refusal that names the system's range limit offers to lift it,
        // where the limit is in force: asked of the backend, whose lock may
        // be held here, on the window's next turn.
        if (state.condition == MonitorCondition::Refused &&
            state.detail.find(RampRangeLimit::kFullRangeSetting) != std::string::npos)
            QMetaObject::invokeMethod(
                this,
                [this, text] {
                    if (noticeLabel->text() == text && !noticeLabel->isHidden() &&
                        rampRange() == RampRangeLimit::RampRange::Restricted)
                        showNotice(text, NoticeAction::FullRampRange);
                },
                Qt::QueuedConnection);
    }
}

RampRangeLimit::RampRange GvxMain::rampRange()
{
    return lock.withBackend([](DisplayBackend &display) {
        RampRangeLimit *limit = display.rampRangeLimit();
        return limit ? limit->rampRange() : RampRangeLimit::RampRange::Unrestricted;
    });
}

void GvxMain::showNotice(const QString &text, NoticeAction action)
{
    noticeAction = action;
    noticeLabel->setText(text);
    noticeLabel->show();
    noticeCloseButton->show();
    if (action == NoticeAction::FullRampRange) {
        noticeActionButton->setText(QStringLiteral("Allow full range..."));
        noticeActionButton->setToolTip(
            QStringLiteral("Let Windows take ramps far from linear: sets GdiIcmGammaRange to 256, as "
                           "administrator (Windows asks first)"));
        noticeActionButton->show();
    } else {
        noticeActionButton->hide();
    }
    layOutWidgets();
}

void GvxMain::dismissNotice()
{
    noticeLabel->hide();
    noticeActionButton->hide();
    noticeCloseButton->hide();
    noticeAction = NoticeAction::None;
    layOutWidgets();
}

void GvxMain::noticeActionClicked()
{
    if (noticeAction != NoticeAction::FullRampRange)
        return;
    const QMessageBox::StandardButton answer = QMessageBox::question(
        this, QStringLiteral("Gamvex"),
        QStringLiteral("Let Windows take gamma ramps far from linear?\n\n"
                       "Windows will ask for an administrator's consent to set the value GdiIcmGammaRange to 256 "
                       "under HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ICM. Windows applies it "
                       "after a restart."),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    std::string why;
    const bool set = lock.requestFullRampRange(&why);
    if (!set) {
        showNotice(QStringLiteral("The full range was not set: ") + outsideText(QString::fromStdString(why)),
                   NoticeAction::FullRampRange);
        return;
    }
    // Remembered, so that a later start can tell when an update took it away.
    if (!saveFlag(SettingsFlag::FullRampRange, true))
        tellSettingsNotSaved(true);
    showNotice(QStringLiteral("GdiIcmGammaRange is now 256. Windows applies it after a restart: until then it "
                              "still refuses ramps far from linear."));
}

void GvxMain::checkRampRange()
{
    const RampRangeLimit::RampRange range = rampRange();
    if (range == RampRangeLimit::RampRange::Unrestricted)
        return;
    const bool wasFull = loadFlag(SettingsFlag::FullRampRange);
    if ((range == RampRangeLimit::RampRange::Full) == wasFull)
        return;
    saveFlag(SettingsFlag::FullRampRange, range == RampRangeLimit::RampRange::Full);
    if (range == RampRangeLimit::RampRange::Restricted)
        showNotice(QStringLiteral("GdiIcmGammaRange is no longer 256 (a Windows update may have reset it): "
                                  "Windows again refuses gamma ramps far from linear."),
                   NoticeAction::FullRampRange);
}

void GvxMain::tellSystemLoader()
{
    if (systemLoaderTold)
        return;
    const std::string note = lock.withBackend([](DisplayBackend &display) {
        SystemLoaderControl *loader = display.systemLoader();
        return loader ? loader->systemLoaderNote() : std::string();
    });
    if (note.empty())
        return;
    systemLoaderTold = true;
    qWarning().noquote() << QStringLiteral("Gamvex:") << QString::fromStdString(note);
    showNotice(QString::fromStdString(note));
}

void GvxMain::refreshStateTooltips()
{
    // The tray's tooltip is plain text everywhere: the shell's and a
    // notifier host's take no markup, and the toolkit's own tooltip takes
    // text as plain whose first line ("Gamvex") has no tag.
    QStringList lines{QStringLiteral("Gamvex")};
    const QString temperatureLine =
        shownTemperature == kNeutralTemperature
            ? QString()
            : QStringLiteral("night light: ") + QString::number(shownTemperature) + QStringLiteral(" K");
    if (!temperatureLine.isEmpty())
        lines << temperatureLine;
    for (int row = 0; row < rowCount(); ++row) {
        const MonitorInfo &monitor = monitors[static_cast<std::size_t>(row)];
        MonitorState state = shownState(row);
        if (slotTable.slotOf(row) < 0 && state.condition != MonitorCondition::SystemProfile)
            state = MonitorState{MonitorCondition::NoChoice, {}};
        const QString described = QString::fromStdString(describeState(state));
        lines << rowTitle(row) + QStringLiteral(": ") + described;
        // A row's tooltip starts with the monitor's own name: rich text, so
        // that name is escaped, whatever it holds.
        const QString screen =
            outsideText(QString::fromStdString(monitor.displayName())) +
            (monitor.model.empty() ? QString() : QStringLiteral(" on ") + outsideText(QString::fromStdString(monitor.name))) +
            QStringLiteral(", ") + QString::number(monitor.width) + QStringLiteral(" × ") +
            QString::number(monitor.height);
        QLabel *label = monitorLabels[static_cast<std::size_t>(row)];
        if (!label)
            continue;  // rows not built yet
        const bool warmed = !temperatureLine.isEmpty() && slotTable.slotOf(row) >= 0;
        label->setToolTip(QStringLiteral("<qt>") + screen.toHtmlEscaped() + QStringLiteral("<br>") +
                          described.toHtmlEscaped() +
                          (warmed ? QStringLiteral("<br>") + temperatureLine.toHtmlEscaped() : QString()) +
                          QStringLiteral("</qt>"));
    }
    // Chosen for monitors that are not attached: kept, applied to nothing.
    for (int slot = 0; slot < kSlots; ++slot)
        if (slotTable.monitorAbsent(slot))
            lines << QStringLiteral("Monitor ") +
                         outsideText(QString::fromStdString(slotChoices[static_cast<std::size_t>(slot)].identity)) +
                         QStringLiteral(": ") +
                         QString::fromStdString(describeState({MonitorCondition::Absent, {}}));
    tray->icon()->setToolTip(lines.join(QLatin1Char('\n')));
}

void GvxMain::followMonitors()
{
    if (!monitorsEnumerated())
        return;
    // Rows follow the monitors: one whose screen came or went, or moved to
    // another index, is built again; the slots go with their monitors.
    const std::vector<MonitorInfo> before = monitors;
    identifyMonitors(false);
    // Windows' colour settings may have changed with the displays: asked
    // again at the next hold.
    systemLoaderTold = false;
    if (!sameScreens(before, monitors)) {
        removeMonitorRows();
        buildMonitorRows();
    } else {
        refreshStateTooltips();
    }
}

void GvxMain::selectProfileButtonClicked(QAbstractButton *button)
{
    const int monitor = selectGroup.id(button);
    const QString name = QFileDialog::getOpenFileName(
        this, QStringLiteral("Choose an ICC profile to use for monitor ") + QString::number(monitor),
        profileFolder(), QStringLiteral("ICC profile or GvxMain gamma ramp(*.icc *.icm *.gvx)"));
    if (!QFile::exists(name) || monitor < 0 || monitor >= rowCount())
        return;
    // The choice goes with the monitor of this row, wherever it is attached later.
    const QString identity = rowIdentity(monitor);
    const int slot = slotToChoose(slotChoices, slotTable, monitor, monitors);
    const SlotChoice choice{toFilesystemPath(name), identity.toStdString()};
    setSlotChoice(slot, choice);
    rebuildSlotTable();
    profileEdits[static_cast<std::size_t>(monitor)]->setText(name);
    states[choice.identity] = {MonitorCondition::NotApplied, {}};
    refreshStateTooltips();
    if (!saveSlotChoice(slot, choice))
        tellSettingsNotSaved(true);
}

void GvxMain::grabProfileButtonClicked(QAbstractButton *button)
{
    const int monitor = grabGroup.id(button);
    const QString index = QString::number(monitor);
    // A dialog of our own rather than getSaveFileName: only it takes a default
    // suffix, so a name typed without one still ends in .gvx and the file
    // shows under the profile dialog's filter; the dialog asks before
    // overwriting under that final name.
    QFileDialog dialog(this, QStringLiteral("Save monitor #") + index + QStringLiteral(" current gamma ramp as"),
                       documentsFolder() + QStringLiteral("/monitor ") + index + QStringLiteral(".gvx"),
                       QStringLiteral("GvxMain gamma ramp(*.gvx)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("gvx"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString name = dialog.selectedFiles().value(0);
    if (name.isEmpty())
        return;
    // The box comes after the grab has let go of the monitor.
    const MonitorResult result = lock.withBackend(
        [&](DisplayBackend &display) { return grabRampToFile(display, monitor, toFilesystemPath(name)); });
    if (!result.succeeded())
        showPlainBox(nullptr, QMessageBox::Information, QStringLiteral("GvxMain"),
                     QString::fromStdString(grabFailureMessage(result, monitor, name.toStdString())));
}

void GvxMain::lockToggled(bool checked)
{
    lock.setLocked(checked);
    if (!saveFlag(SettingsFlag::Lock, checked))
        tellSettingsNotSaved(true);
}

void GvxMain::applyProfileTimerTimeout()
{
    lock.tick();
}

void GvxMain::applyClicked()
{
    lock.applyNow();
}

void GvxMain::aboutClicked()
{
    const QString text = QStringLiteral("version ") + kVersion +
                         QStringLiteral("\n"
                                        "by the Gamvex authors\n"
                                        "latest version available at\n"
                                        "https://gamvex.org/\n"
                                        "\n"
                                        "this tool allows to apply and lock\n"
                                        "ICC profile files gamma ramp to\n"
                                        "try to keep monitors calibration\n"
                                        "even while running or quitting\n"
                                        "3D fullscreen applications such\n"
                                        "as games");
    QMessageBox::information(this, QStringLiteral("Gamvex"), text, QMessageBox::Ok);
}

void GvxMain::resetClicked()
{
    lockCheckBox->setChecked(false);
    lock.resetToSystemProfiles();
}

void GvxMain::settingsClicked()
{
    const std::optional<bool> loaderOn =
        lock.withBackend([](DisplayBackend &display) {
            SystemLoaderControl *loader = display.systemLoader();
            return loader ? loader->systemLoaderOn() : std::nullopt;
        });
    settings dialog(this, desktopNightLight(), loaderOn);
    dialog.exec();
    if (const std::optional<bool> wanted = dialog.systemLoaderChoice(); wanted && wanted != loaderOn) {
        std::string why;
        if (!lock.withBackend([&](DisplayBackend &display) {
                SystemLoaderControl *loader = display.systemLoader();
                return loader && loader->setSystemLoader(*wanted, &why);
            }))
            showNotice(QStringLiteral("Windows' display calibration was not switched: ") +
                       outsideText(QString::fromStdString(why)));
    }
    const StoredSettings stored = loadSettingsFile();
    givePausePrograms(lock, stored);
    showNightLight(giveNightLight(lock, stored));
    if (lockCheckBox->isChecked())
        lock.tick();
}

void GvxMain::systrayClicked(QSystemTrayIcon::ActivationReason reason)
{
    tray->activated(reason);
}

void GvxMain::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::WindowStateChange && tray && tray->windowStateChanged(event))
        return;
    QMainWindow::changeEvent(event);
}

void GvxMain::closeEvent(QCloseEvent *event)
{
    Q_UNUSED(event);
    QCoreApplication::quit();
}
