#pragma once

#include <array>
#include <memory>

#include <QButtonGroup>
#include <QMainWindow>
#include <QString>
#include <QSystemTrayIcon>

#include "app/profileapplier.h"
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
    // False (after the box) when the monitors cannot be enumerated.
    bool buildMonitorRows();
    void runStartupSteps();
    void loadSettings();
    void saveSettings();
    void setSlotPath(int slot, const QString &path);
    int rowCount() const;
    // One pass over the chosen profiles: "Apply", every lock tick, the lock's
    // switching-on and a display change all go through here. Failures stay
    // silent in the window.
    void applyChosenProfiles(ApplyMode mode);
    void displayChanged();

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
    SlotPaths profilePaths;  // as chosen and shown; the applier gets them converted
    QPushButton *applyButton = nullptr;
    QPushButton *aboutButton = nullptr;
    QPushButton *resetButton = nullptr;
    QLabel *settingsLabel = nullptr;
    QCheckBox *lockCheckBox = nullptr;
    QTimer *lockTimer = nullptr;
    std::unique_ptr<TrayHandler> tray;
    int monitorCount = 0;
    DisplayBackend &displayBackend;
    ProfileApplier applier;
    DisplayChangeWatcher *changeWatcher = nullptr;
    CurveTooltip *curveTooltip = nullptr;
};
