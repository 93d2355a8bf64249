#pragma once

#include <array>
#include <memory>

#include <QButtonGroup>
#include <QMainWindow>
#include <QString>
#include <QSystemTrayIcon>

#include <vector>

#include "app/monitorstates.h"
#include "app/profileapplier.h"
#include "app/runningprograms.h"
#include "app/slotsettings.h"
#include "display/gammaops.h"

class DisplayBackend;
class CurveTooltip;
class DisplayChangeWatcher;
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
// and the lock timer. The work behind the buttons lives elsewhere: the
// profile applier, the tray handler, the settings store.
class GvxMain : public QMainWindow {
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

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private slots:
    void selectProfileButtonClicked(QAbstractButton *button);
    void grabProfileButtonClicked(QAbstractButton *button);
    void lockToggled(bool checked);
    void applyProfileTimerTimeout();
    void applyClicked();
    void aboutClicked();
    void resetClicked();
    void settingsClicked();
    void systrayClicked(QSystemTrayIcon::ActivationReason reason);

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
    // A write to the settings file did not reach the disk: said in the
    // status bar, and the first time after the user's own action in a box.
    void tellSettingsNotSaved(bool afterUserAction);
    int rowCount() const;
    QString rowIdentity(int row) const;
    std::vector<QString> presentIdentities() const;
    // One pass over the chosen profiles: "Apply", every lock tick, the lock's
    // switching-on and a display change all go through here. Failures are
    // no boxes: they show in the tooltips, and a monitor that was held and
    // fails is announced once (the tray's balloon, else the status bar).
    void applyChosenProfiles(ApplyMode mode);
    void displayChanged();
    // The running programs of the pause list, or none; checked before a
    // lock pass.
    QString pausingProgram();
    void recordState(int row, const MonitorState &state);
    void refreshStateTooltips();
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
    SlotChoices slotChoices;  // as chosen; the applier gets them converted
    MonitorSlots slotTable;   // which slot each row shows; the pass uses the same
    bool settingsFailureBoxShown = false;
    std::vector<MonitorInfo> monitors;  // one per row, as last enumerated
    std::vector<QString> identities;    // theirs, as the slots keep them
    MonitorStateBook states;
    QStringList pausePrograms;
    RunningProgramsWatch pauseWatch;
    QTimer *pauseTimer = nullptr;  // while paused: notices the end soon
    QPushButton *applyButton = nullptr;
    QPushButton *aboutButton = nullptr;
    QPushButton *resetButton = nullptr;
    QLabel *settingsLabel = nullptr;
    // Under the fixed row, on a desktop that lets no program set ramps.
    QLabel *unavailableLabel = nullptr;
    QCheckBox *lockCheckBox = nullptr;
    QTimer *lockTimer = nullptr;
    std::unique_ptr<TrayHandler> tray;
    int monitorCount = 0;
    DisplayBackend &displayBackend;
    ProfileApplier applier;
    DisplayChangeWatcher *changeWatcher = nullptr;
    CurveTooltip *curveTooltip = nullptr;
};
