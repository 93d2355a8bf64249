#include "ui/gvxmain.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>

#include <cstdlib>

#ifdef _WIN32
#define NOMINMAX
#include <windows.h>
#include <shlobj.h>
#endif

#include "ui/appicon.h"
#include "display/displaybackend.h"
#include "ui/curvetooltip.h"
#include "app/displaychangewatcher.h"
#include "ui/settingsdialog.h"
#include "app/settingsstore.h"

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

// Where the profile dialog opens: the folder in which profiles are installed.
QString profileFolder()
{
#ifdef _WIN32
    wchar_t buffer[260] = {};
    GetWindowsDirectoryW(buffer, 260);
    return QString::fromWCharArray(buffer) + QStringLiteral("\\System32\\spool\\drivers\\color");
#else
    const QString userFolder =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/icc");
    return QFileInfo(userFolder).isDir() ? userFolder : QStringLiteral("/usr/share/color/icc");
#endif
}

QString documentsFolder()
{
#ifdef _WIN32
    wchar_t buffer[260] = {};
    SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, buffer);
    return QString::fromWCharArray(buffer);
#else
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
#endif
}

void reportGrabFailure(const QString &message)
{
    QMessageBox::information(nullptr, QStringLiteral("GvxMain"), message, QMessageBox::Ok);
}

}  // namespace

GvxMain::GvxMain(DisplayBackend &backend, QWidget *parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags), displayBackend(backend)
{
    initGamvexResources();
    setupForm();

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
    resetButton->setToolTip(QStringLiteral("Reset to default Windows ICC profile(s)"));
    connect(resetButton, &QPushButton::clicked, this, &GvxMain::resetClicked);

    settingsLabel = new QLabel(this);
    settingsLabel->setText(
        QStringLiteral("<a href='The cake is a lie'><img src=':/GvxMain/settings.png'></a>"));
    settingsLabel->setToolTip(QStringLiteral("Settings"));
    connect(settingsLabel, &QLabel::linkActivated, this, &GvxMain::settingsClicked);

    trayIcon = new QSystemTrayIcon(this);
    trayIcon->setIcon(QIcon(QStringLiteral(":/GvxMain/systray.png")));
    trayIcon->setToolTip(QStringLiteral("Gamvex"));
    trayIcon->setVisible(false);
    connect(trayIcon, &QSystemTrayIcon::activated, this, &GvxMain::systrayClicked);

    quitAction = new QAction(QStringLiteral("Quit"), this);
    trayMenu = new QMenu(this);
    trayMenu->addAction(quitAction);
    trayIcon->setContextMenu(trayMenu);
    connect(quitAction, &QAction::triggered, qApp, &QCoreApplication::quit);

    lockTimer = new QTimer(this);
    lockTimer->setInterval(lockIntervalMs());
    connect(lockTimer, &QTimer::timeout, this, &GvxMain::applyProfileTimerTimeout);

    // A mode set, a monitor coming or going, or a resume usually resets the
    // ramps; under the lock they are put back at once rather than at the next
    // tick.
    changeWatcher = new DisplayChangeWatcher(displayBackend, this);
    connect(changeWatcher, &DisplayChangeWatcher::displayChanged, this, &GvxMain::displayChanged);

    // Hovering a row's path shows what its file would load, as curves.
    curveTooltip = new CurveTooltip(
        [this](QWidget *edit) {
            for (std::size_t slot = 0; slot < profileEdits.size(); ++slot)
                if (profileEdits[slot] == edit)
                    return profilePaths[slot];
            return QString();
        },
        this);

    loadSettings();
    buildMonitorRows();

    connect(&selectGroup, &QButtonGroup::buttonClicked, this, &GvxMain::selectProfileButtonClicked);
    connect(&grabGroup, &QButtonGroup::buttonClicked, this, &GvxMain::grabProfileButtonClicked);
}

GvxMain::~GvxMain()
{
    saveSettings();
}

void GvxMain::setupForm()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("GvxMainClass"));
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
    QMetaObject::connectSlotsByName(this);
}

void GvxMain::buildMonitorRows()
{
    monitorCount = countMonitors(displayBackend);
    if (monitorCount == -1) {
        QMessageBox::critical(this, QStringLiteral("Error"), QStringLiteral("Couldn't enum monitor(s)"),
                              QMessageBox::Ok);
        std::exit(-1);
    }

    int rows = 0;
    for (int i = 0; i < monitorCount && i < kSlots; ++i, ++rows) {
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

    runStartupSteps();
}

void GvxMain::runStartupSteps()
{
    const QSettings file = openSettingsFile();
    if (readFlag(file, QStringLiteral("startup_apply")))
        applyClicked();
    if (readFlag(file, QStringLiteral("minimized")))
        showMinimized();
}

void GvxMain::loadSettings()
{
    const QSettings file = openSettingsFile();
    for (std::size_t i = 0; i < kSlots; ++i) {
        const QString path = file.value(monitorKey(static_cast<int>(i)), QString()).toString();
        if (QFile::exists(path))
            profilePaths[i] = path;
    }
    lockCheckBox->setChecked(readFlag(file, QStringLiteral("lock")));
}

void GvxMain::saveSettings()
{
    QSettings file = openSettingsFile();
    for (std::size_t i = 0; i < kSlots; ++i) {
        if (!profilePaths[i].isEmpty())
            file.setValue(monitorKey(static_cast<int>(i)), profilePaths[i]);
    }
    writeFlag(file, QStringLiteral("lock"), lockCheckBox->isChecked());
    // A window in the tray counts as minimised, whatever the window manager
    // last reported for the hidden window.
    writeFlag(file, QStringLiteral("minimized"), isMinimized() || trayIcon->isVisible());
}

void GvxMain::applyChosenProfiles(ApplyMode mode)
{
    for (int i = 0; i < kSlots; ++i) {
        const auto slot = static_cast<std::size_t>(i);
        if (monitorLabels[slot] && QFile::exists(profilePaths[slot]) && i < monitorCount)
            applyProfileToMonitor(displayBackend, i, profilePaths[slot], mode);
    }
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
    const auto slot = static_cast<std::size_t>(monitor);
    profilePaths[slot] = name;
    profileEdits[slot]->setText(name);
    // Written at once, so that a logout or a crash does not lose the choice.
    QSettings file = openSettingsFile();
    file.setValue(monitorKey(monitor), name);
}

void GvxMain::grabProfileButtonClicked(QAbstractButton *button)
{
    const int monitor = grabGroup.id(button);
    const QString index = QString::number(monitor);
    const QString name = QFileDialog::getSaveFileName(
        this, QStringLiteral("Save monitor #") + index + QStringLiteral(" current gamma ramp as"),
        documentsFolder() + QStringLiteral("/monitor ") + index,
        QStringLiteral("GvxMain gamma ramp(*.gvx)"));
    if (!name.isEmpty())
        grabRampToFile(displayBackend, monitor, name, reportGrabFailure);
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
    QSettings file = openSettingsFile();
    writeFlag(file, QStringLiteral("lock"), checked);
}

void GvxMain::applyProfileTimerTimeout()
{
    applyChosenProfiles(ApplyMode::IfChanged);
}

void GvxMain::applyClicked()
{
    applyChosenProfiles(ApplyMode::Always);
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
    // Every monitor, also those past the 32 rows: the system knows them all.
    for (int i = 0; i < monitorCount; ++i)
        applyProfileToMonitor(displayBackend, i, QString(), ApplyMode::Always);
}

void GvxMain::settingsClicked()
{
    settings dialog(this);
    dialog.exec();
}

void GvxMain::systrayClicked(QSystemTrayIcon::ActivationReason reason)
{
    if (reason != QSystemTrayIcon::Trigger)
        return;
    // Out of the tray first, so that the state change below is taken as the
    // way back; the window gets its taskbar button again while still hidden,
    // so it is mapped only once.
    trayIcon->hide();
    setWindowType(Qt::Window);
    showNormal();
}

void GvxMain::setWindowType(Qt::WindowType type)
{
    // Qt::Tool includes the Qt::Window bit: the type is swapped as a whole.
    if (windowType() != type)
        setWindowFlags((windowFlags() & ~Qt::WindowType_Mask) | type);
}

// The window is in the tray exactly while the tray icon is shown.
void GvxMain::changeEvent(QEvent *event)
{
    if (event->type() != QEvent::WindowStateChange) {
        QMainWindow::changeEvent(event);
        return;
    }
    const bool toTray = readFlag(openSettingsFile(), QStringLiteral("tray_minimize"));
    if (!toTray) {
        QMainWindow::changeEvent(event);
        return;
    }
    if (isMinimized()) {
        // Without a tray there would be no way back to a hidden window: then
        // the window is minimised like any other.
        if (!QSystemTrayIcon::isSystemTrayAvailable()) {
            QMainWindow::changeEvent(event);
            return;
        }
        QCoreApplication::processEvents();
        // Not when a click on the icon has brought the window back meanwhile.
        QTimer::singleShot(25, this, [this] {
            if (trayIcon->isVisible())
                hide();
        });
        event->ignore();
        setWindowType(Qt::Tool);  // no taskbar button
        trayIcon->show();
        return;
    }
    // An X11 window manager reports a window it does not show (a tool window
    // mapped minimised, a window withdrawn by hide()) as no longer minimised;
    // that is no request to leave the tray. The way back is the tray icon.
    if (trayIcon->isVisible()) {
        QMainWindow::changeEvent(event);
        return;
    }
    setWindowType(Qt::Window);
    setVisible(true);
    QMainWindow::changeEvent(event);
}

void GvxMain::closeEvent(QCloseEvent *event)
{
    Q_UNUSED(event);
    QCoreApplication::quit();
}
