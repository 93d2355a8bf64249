#pragma once

#include <array>

#include <QButtonGroup>
#include <QMainWindow>
#include <QString>
#include <QSystemTrayIcon>

#include "display/gammaops.h"

class DisplayBackend;
class CurveTooltip;
class DisplayChangeWatcher;
class QAbstractButton;
class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStatusBar;
class QTimer;

// The program's only window: one row per monitor (up to 32) with its chosen
// profile, the fixed row (lock, Apply, Reset, About, settings), the tray icon
// and the lock timer.
class GvxMain : public QMainWindow {
    Q_OBJECT
public:
    explicit GvxMain(DisplayBackend &backend, QWidget *parent = nullptr, Qt::WindowFlags flags = {});
    ~GvxMain() override;

    static constexpr int kSlots = 32;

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
    void buildMonitorRows();
    void runStartupSteps();
    void loadSettings();
    void saveSettings();
    // One pass over the chosen profiles: "Apply", every lock tick and the
    // lock's switching-on all go through here.
    void applyChosenProfiles(ApplyMode mode);
    void setWindowType(Qt::WindowType type);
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
    std::array<QString, kSlots> profilePaths;
    QPushButton *applyButton = nullptr;
    QPushButton *aboutButton = nullptr;
    QPushButton *resetButton = nullptr;
    QLabel *settingsLabel = nullptr;
    QCheckBox *lockCheckBox = nullptr;
    QTimer *lockTimer = nullptr;
    QSystemTrayIcon *trayIcon = nullptr;
    QMenu *trayMenu = nullptr;
    QAction *quitAction = nullptr;
    int monitorCount = 0;
    DisplayBackend &displayBackend;
    DisplayChangeWatcher *changeWatcher = nullptr;
    CurveTooltip *curveTooltip = nullptr;
};
