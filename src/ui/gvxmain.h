#pragma once

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <QButtonGroup>
#include <QMainWindow>
#include <QString>
#include <QSystemTrayIcon>

#include <vector>

#include "app/slotsettings.h"
#include "display/displaybackend.h"
#include "display/gammaops.h"
#include "lock/lockloop.h"
#include "lock/monitorstates.h"
#include "settings/nightsettings.h"

class CurveTooltip;
class TrayHandler;
class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QTimer;

// The program's only window: one row per monitor (up to 32) with its chosen
// profile, the fixed row (lock, Apply, Reset, About, settings), the tray icon
// and the lock's state. The window is a view of the lock (`LockLoop`, which
// runs on a thread of its own, so a period costs the window nothing): it
// sends the user's commands there and shows the states it is told. The rest
// lives elsewhere too: the tray handler, the settings store.
class GvxMain : public QMainWindow, private LockListener {
    Q_OBJECT
public:
    explicit GvxMain(DisplayBackend &backend, QWidget *parent = nullptr, Qt::WindowFlags flags = {});
    ~GvxMain() override;

    static constexpr int kSlots = kMonitorSlots;

    // False when the monitors could not be enumerated. The window has then
    // said so in a box, built no rows, ran no start-up step and will not
    // write the settings; it must not be shown, and the program ends with
    // status -1.
    bool monitorsEnumerated() const { return monitorCount >= 0; }

    // What the window shows: the lock it is a view of.
    const LockLoop &lockLoop() const { return lock; }

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private slots:
    void selectProfileButtonClicked(QAbstractButton *button);
    void grabProfileButtonClicked(QAbstractButton *button);
    void lockToggled(bool checked);
    // A period's pass, as the lock's own thread makes it.
    void applyProfileTimerTimeout();
    void applyClicked();
    void aboutClicked();
    void resetClicked();
    void settingsClicked();
    void systrayClicked(QSystemTrayIcon::ActivationReason reason);
    // The tray's "Night light": on or off until the schedule's next change.
    void nightLightToggled(bool on);
    // The notice's button: what it offers, after the user's yes.
    void noticeActionClicked();
    void dismissNotice();

private:
    void setupForm();
    void createFixedControls();
    // The monitors as they are now. False when they cannot be enumerated:
    // at start after the box (and the window is then unusable), later
    // silently, keeping what was known.
    bool identifyMonitors(bool atStart);
    void buildMonitorRows();
    void removeMonitorRows();
    // Places the rows and the fixed row at their usual places, moving a
    // widget (and the window's width) only as far as its text needs.
    void layOutWidgets();
    void runStartupSteps();
    void loadSettings();
    void saveSettings();
    void setSlotChoice(int slot, const SlotChoice &choice);
    // The one table of which slot each row's monitor shows and gets, made
    // again whenever the monitors or the choices change.
    void rebuildSlotTable();
    // The night light as the lock was given it from the settings: its
    // problem in the log, the tray's switch, the temperature shown.
    void showNightLight(const NightSettings &night);
    // The temperature the lock composes now, in the tray's check and the tooltips.
    void showTemperature(int kelvin);
    // Where the desktop applies the profiles, its own night light composes
    // with them: Gamvex's is hidden.
    bool desktopNightLight();
    static void stopLockAtExit();
    void stopLockThread();
    // A write to the settings file did not reach the disk: said in the
    // status bar, and the first time after the user's own action in a box.
    void tellSettingsNotSaved(bool afterUserAction);
    int rowCount() const;
    QString rowIdentity(int row) const;
    std::vector<QString> presentIdentities() const;
    // The lock's news. Failures are no boxes: they show in the tooltips,
    // and a monitor that was held and fails is announced once (the tray's
    // balloon, else the status bar). Told on the lock's thread, they are
    // shown on the window's.
    void statesChanged(const std::vector<StateChange> &changes) override;
    void monitorsChanged() override;
    void displayLost(const std::string &why) override;
    void temperatureChanged(int kelvin, bool settled) override;
    void showStateChanges(const std::vector<StateChange> &changes);
    void followMonitors();
    void announce(int row, const MonitorState &state);
    // What the user must read whole: shown under the fixed row, wrapped, the
    // window as tall as it needs, until dismissed or replaced. `action`: a
    // button beside "OK" that offers the remedy.
    enum class NoticeAction { None, FullRampRange };
    void showNotice(const QString &text, NoticeAction action = NoticeAction::None);
    // Where the system limits a ramp's range (Windows' GdiIcmGammaRange): at
    // start, whether a setting that was in force is gone.
    void checkRampRange();
    // Where the system's own calibration loader fights a held ramp: said
    // once, when a monitor is first held.
    void tellSystemLoader();
    void refreshStateTooltips();
    MonitorState shownState(int row) const;
    bool gammaUsable();
    RampRangeLimit::RampRange rampRange();
    QString rowTitle(int row) const;

    struct Form {
        QWidget *centralWidget = nullptr;
        QStatusBar *statusBar = nullptr;
    } form;
    std::array<QLabel *, kSlots> monitorLabels{};
    std::array<QLineEdit *, kSlots> profileEdits{};
    QButtonGroup selectGroup;
    QButtonGroup grabGroup;
    std::array<QPushButton *, kSlots> selectButtons{};
    std::array<QPushButton *, kSlots> grabButtons{};
    SlotChoices slotChoices;  // as chosen; the lock has the same
    MonitorSlots slotTable;   // which slot each row shows; the lock's pass uses the same
    bool settingsFailureBoxShown = false;
    std::vector<MonitorInfo> monitors;  // one per row, as last enumerated
    std::vector<QString> identities;    // theirs, as the slots keep them
    std::map<std::string, MonitorState> states;  // by identity, as the lock told them
    QPushButton *applyButton = nullptr;
    QPushButton *aboutButton = nullptr;
    QPushButton *resetButton = nullptr;
    QLabel *settingsLabel = nullptr;
    // Under the fixed row, on a desktop that lets no program set ramps.
    QLabel *unavailableLabel = nullptr;
    // Under that, while a notice shows.
    QLabel *noticeLabel = nullptr;
    QPushButton *noticeActionButton = nullptr;
    QPushButton *noticeCloseButton = nullptr;
    NoticeAction noticeAction = NoticeAction::None;
    bool systemLoaderTold = false;
    QCheckBox *lockCheckBox = nullptr;
    std::unique_ptr<TrayHandler> tray;
    int monitorCount = 0;
    NightSettings nightSettings;
    int shownTemperature = kNeutralTemperature;
    CurveTooltip *curveTooltip = nullptr;
    LockLoop lock;
    std::atomic<bool> closing{false};
    std::thread lockThread;  // runs lock.run() from the end of the constructor on
};
