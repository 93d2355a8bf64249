#include "ui/gvxmain.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>

#include "app/displaychangewatcher.h"
#include "app/pathtext.h"
#include "app/platformfolders.h"
#include "app/settingsstore.h"
#include "display/displaybackend.h"
#include "ui/appicon.h"
#include "ui/curvetooltip.h"
#include "ui/settingsdialog.h"
#include "ui/trayhandler.h"

namespace {

const QString kVersion = QStringLiteral("0.4");

int lockIntervalMs()
{
#ifdef GAMVEX_TEST_HOOKS
    // Lets end-to-end tests that are not about the period itself run faster.
    bool ok = false;
    const int interval = qEnvironmentVariableIntValue("GAMVEX_TEST_LOCK_INTERVAL_MS", &ok);
    if (ok && interval > 0)
        return interval;
#endif
    return 3000;
}

}  // namespace

GvxMain::GvxMain(DisplayBackend &backend, QWidget *parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags), displayBackend(backend), applier(backend)
{
    initGamvexResources();
    setupForm();
    createFixedControls();

    loadSettings();
    if (buildMonitorRows())
        runStartupSteps();

    connect(&selectGroup, &QButtonGroup::buttonClicked, this, &GvxMain::selectProfileButtonClicked);
    connect(&grabGroup, &QButtonGroup::buttonClicked, this, &GvxMain::grabProfileButtonClicked);
}

GvxMain::~GvxMain()
{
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

    tray = std::make_unique<TrayHandler>(*this);
    connect(tray->icon(), &QSystemTrayIcon::activated, this, &GvxMain::systrayClicked);

    lockTimer = new QTimer(this);
    lockTimer->setInterval(lockIntervalMs());
    connect(lockTimer, &QTimer::timeout, this, &GvxMain::applyProfileTimerTimeout);

    // A mode set, a monitor coming or going, or a resume usually resets the
    // ramps; under the lock they are put back at once rather than at the next
    // tick.
    changeWatcher = new DisplayChangeWatcher(displayBackend, this);
    connect(changeWatcher, &DisplayChangeWatcher::displayChanged, this, &GvxMain::displayChanged);
    // Like any X client, the program ends with its server; orderly, so the
    // settings are written on the way out.
    connect(changeWatcher, &DisplayChangeWatcher::connectionLost, this,
            [] { QCoreApplication::exit(1); });

    // Hovering a row's path shows what its file would load, as curves.
    curveTooltip = new CurveTooltip(
        [this](QWidget *edit) {
            for (std::size_t slot = 0; slot < profileEdits.size(); ++slot)
                if (profileEdits[slot] == edit)
                    return profilePaths[slot];
            return QString();
        },
        this);
}

bool GvxMain::buildMonitorRows()
{
    monitorCount = displayBackend.countMonitors();
    if (monitorCount == -1) {
        QMessageBox::critical(this, QStringLiteral("Error"), QStringLiteral("Couldn't enum monitor(s)"),
                              QMessageBox::Ok);
        return false;
    }

    const int rows = rowCount();
    for (int i = 0; i < rows; ++i) {
        const int y = 20 + 30 * i;
        const auto slot = static_cast<std::size_t>(i);
        const QString index = QString::number(i);

        monitorLabels[slot] = new QLabel(QStringLiteral("Monitor ") + index, this);
        monitorLabels[slot]->setGeometry(10, y, 95, 15);

        grabButtons[slot] = new QPushButton(QStringLiteral("*"), this);
        grabButtons[slot]->setToolTip(QStringLiteral("Grab & save monitor #") + index +
                                      QStringLiteral(" current gamma ramp"));
        grabButtons[slot]->setGeometry(65, y - 2, 15, 20);
        grabGroup.addButton(grabButtons[slot], i);

        // The path is only shown: a slot changes through its "..." dialog, so
        // typing here would be silently ignored.
        profileEdits[slot] = new QLineEdit(profilePaths[slot], this);
        profileEdits[slot]->setGeometry(83, y - 2, 240, 20);
        profileEdits[slot]->setText(profilePaths[slot]);
        profileEdits[slot]->setReadOnly(true);
        curveTooltip->watch(profileEdits[slot]);

        selectButtons[slot] = new QPushButton(QStringLiteral("..."), this);
        selectButtons[slot]->setToolTip(QStringLiteral("Choose ICC profile to use for monitor #") + index);
        const QRect edit = profileEdits[slot]->geometry();
        selectButtons[slot]->setGeometry(edit.x() + edit.width() + 5, y - 2, 30, 20);
        selectGroup.addButton(selectButtons[slot], i);
    }

    const int y = 20 + 30 * rows;
    const int w = width();
    lockCheckBox->setGeometry(10, y, 100, 20);
    applyButton->setGeometry(125, y, 60, 20);
    resetButton->setGeometry(220, y, 60, 20);
    aboutButton->setGeometry(w - 32, y, 20, 20);
    settingsLabel->setGeometry(w - 56, y, 20, 20);
    setMinimumHeight(y + 30);
    setMaximumHeight(y + 30);
    return true;
}

int GvxMain::rowCount() const
{
    return std::clamp(monitorCount, 0, kSlots);
}

void GvxMain::runStartupSteps()
{
    const QSettings file = openSettingsFile();
    if (readFlag(file, SettingsFlag::StartupApply))
        applyClicked();
    if (readFlag(file, SettingsFlag::Minimized))
        showMinimized();
}

void GvxMain::loadSettings()
{
    const SlotPaths stored = loadSlotPaths();
    for (int slot = 0; slot < kSlots; ++slot)
        setSlotPath(slot, stored[static_cast<std::size_t>(slot)]);
    lockCheckBox->setChecked(loadFlag(SettingsFlag::Lock));
}

void GvxMain::saveSettings()
{
    // A window in the tray counts as minimised, whatever the window manager
    // last reported for the hidden window.
    saveWindowState(profilePaths, lockCheckBox->isChecked(), isMinimized() || tray->inTray());
}

void GvxMain::setSlotPath(int slot, const QString &path)
{
    profilePaths[static_cast<std::size_t>(slot)] = path;
    applier.setPath(slot, path.isEmpty() ? std::filesystem::path() : toFilesystemPath(path));
}

void GvxMain::applyChosenProfiles(ApplyMode mode)
{
    applier.applyChosen(rowCount(), mode);
    if (changeWatcher)
        changeWatcher->drainQueued();
}

void GvxMain::displayChanged()
{
    if (lockCheckBox->isChecked())
        applyChosenProfiles(ApplyMode::IfChanged);
}

void GvxMain::selectProfileButtonClicked(QAbstractButton *button)
{
    const int monitor = selectGroup.id(button);
    const QString name = QFileDialog::getOpenFileName(
        this, QStringLiteral("Choose an ICC profile to use for monitor ") + QString::number(monitor),
        profileFolder(), QStringLiteral("ICC profile or GvxMain gamma ramp(*.icc *.icm *.gvx)"));
    if (!QFile::exists(name) || monitor < 0 || monitor >= kSlots)
        return;
    setSlotPath(monitor, name);
    profileEdits[static_cast<std::size_t>(monitor)]->setText(name);
    saveSlotPath(monitor, name);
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
    const MonitorResult result = grabRampToFile(displayBackend, monitor, toFilesystemPath(name));
    if (!result.succeeded())
        QMessageBox::information(
            nullptr, QStringLiteral("GvxMain"),
            QString::fromStdString(grabFailureMessage(result, monitor, name.toStdString())), QMessageBox::Ok);
}

void GvxMain::lockToggled(bool checked)
{
    if (checked) {
        // A cycle that finds a monitor already right writes nothing.
        applyChosenProfiles(ApplyMode::IfChanged);
        lockTimer->start();
    } else {
        lockTimer->stop();
    }
    saveFlag(SettingsFlag::Lock, checked);
}

void GvxMain::applyProfileTimerTimeout()
{
    applyChosenProfiles(ApplyMode::IfChanged);
}

void GvxMain::applyClicked()
{
    applyChosenProfiles(ApplyMode::AlwaysWrite);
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
    applier.resetToSystemProfiles(monitorCount);
}

void GvxMain::settingsClicked()
{
    settings dialog(this);
    dialog.exec();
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
